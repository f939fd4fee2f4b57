; The Windows installer: the files of a zip, in a folder of Program Files
; that it puts on the system PATH, with an uninstaller in Apps and features.
; tools/dist defines VERSION, ARCH (win64 or win32), FILES (the folder that
; holds the zip's files), OUTFILE, PUBLISHER and HOMEPAGE, and SIGN, the
; command that signs a program, when it signs.

Unicode true
SetCompressor /SOLID lzma
; Files take the time of their install: a time stored from the build would
; make two builds differ.
SetDateSave off
; For Program Files and the system PATH.
RequestExecutionLevel admin

!include LogicLib.nsh
!include WinMessages.nsh
!include x64.nsh

!define ENVIRONMENT "SYSTEM\CurrentControlSet\Control\Session Manager\Environment"
!define REGISTRATION "Software\Microsoft\Windows\CurrentVersion\Uninstall\matice"

Name "matice ${VERSION}"
OutFile "${OUTFILE}"
!if ${ARCH} == win64
	!define FOLDER "$PROGRAMFILES64\matice"
!else
	!define FOLDER "$PROGRAMFILES\matice"
!endif
InstallDir "${FOLDER}"
LicenseData "${FILES}/LICENSE"
ShowInstDetails show
ShowUninstDetails show

!ifdef SIGN
	; The uninstaller is made inside this build, so it is signed here, as is
	; the installer once it is written.
	!uninstfinalize '"${SIGN}" "%1"' = 0
	!finalize '"${SIGN}" "%1"' = 0
!endif

Page license
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; The files of the zip, which both halves name.
!macro files do
	!insertmacro ${do} matice.exe
	!insertmacro ${do} README.md
	!insertmacro ${do} LICENSE
	!insertmacro ${do} THIRD-PARTY-NOTICES.txt
	!insertmacro ${do} matice.txt
	!insertmacro ${do} matice.cs.txt
!macroend
!macro put name
	File "${FILES}/${name}"
!macroend
!macro remove name
	Delete "$INSTDIR\${name}"
!macroend

; A 64-bit installer writes the registry's 64-bit view, where Windows looks
; for a 64-bit program; the 32-bit one keeps the view of its own.
!macro view
	!if ${ARCH} == win64
		${IfNot} ${RunningX64}
			MessageBox MB_ICONSTOP "This is the 64-bit matice; take the 32-bit one, win32, on this Windows." /SD IDOK
			Abort
		${EndIf}
		SetRegView 64
	!endif
!macroend

; The system PATH: $0 on return, or empty, with a message, when it cannot be
; changed safely.  A string here holds at most NSIS_MAX_STRLEN - 1
; characters, and a PATH read or written in part would lose other entries.
!define /math LONGEST ${NSIS_MAX_STRLEN} - 1
!macro read_path un verb
Function ${un}read_path
	ClearErrors
	ReadRegStr $0 HKLM "${ENVIRONMENT}" Path
	StrLen $1 "$0;$INSTDIR"
	${If} ${Errors}
	${OrIf} $1 >= ${LONGEST}
		StrCpy $0 ""
		MessageBox MB_ICONEXCLAMATION "The system PATH is too long for this program to change it safely: ${verb} $INSTDIR by hand." /SD IDOK
	${EndIf}
FunctionEnd
!macroend
!insertmacro read_path "" "add"
!insertmacro read_path un. "remove"

; Environment changes reach the programs that start afterwards, once those
; that start them have heard of the change.
!macro announce
	SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
!macroend

; Entries of the PATH are compared without regard to case, as Windows
; compares file names; $3 is ";" PATH ";", and the loop looks for
; ";" INSTDIR ";" at every position.
!macro find_entry
	StrCpy $3 ";$0;"
	StrLen $4 ";$INSTDIR;"
	StrCpy $5 0
	${Do}
		StrCpy $6 $3 $4 $5
		${IfThen} $6 == "" ${|} ${ExitDo} ${|}
		${IfThen} $6 == ";$INSTDIR;" ${|} ${ExitDo} ${|}
		IntOp $5 $5 + 1
	${Loop}
!macroend

Function .onInit
	!insertmacro view
	; Where an earlier version went, unless the command line says (/D).
	ReadRegStr $0 HKLM "${REGISTRATION}" InstallLocation
	${If} $0 != ""
	${AndIf} $INSTDIR == "${FOLDER}"
		StrCpy $INSTDIR $0
	${EndIf}
FunctionEnd

Section
	SetOutPath $INSTDIR
	!insertmacro files put
	WriteUninstaller "$INSTDIR\uninstall.exe"

	WriteRegStr HKLM "${REGISTRATION}" DisplayName "matice"
	WriteRegStr HKLM "${REGISTRATION}" DisplayVersion "${VERSION}"
	WriteRegStr HKLM "${REGISTRATION}" Publisher "${PUBLISHER}"
	WriteRegStr HKLM "${REGISTRATION}" URLInfoAbout "${HOMEPAGE}"
	WriteRegStr HKLM "${REGISTRATION}" InstallLocation "$INSTDIR"
	WriteRegStr HKLM "${REGISTRATION}" UninstallString '"$INSTDIR\uninstall.exe"'
	WriteRegStr HKLM "${REGISTRATION}" QuietUninstallString '"$INSTDIR\uninstall.exe" /S'
	WriteRegDWORD HKLM "${REGISTRATION}" NoModify 1
	WriteRegDWORD HKLM "${REGISTRATION}" NoRepair 1
	SectionGetSize 0 $0
	WriteRegDWORD HKLM "${REGISTRATION}" EstimatedSize $0

	; Once: an install over an earlier one finds its entry there.
	Call read_path
	${If} $0 != ""
		!insertmacro find_entry
		${If} $6 == ""
			WriteRegExpandStr HKLM "${ENVIRONMENT}" Path "$0;$INSTDIR"
			!insertmacro announce
		${EndIf}
	${EndIf}
SectionEnd

Function un.onInit
	!insertmacro view
FunctionEnd

Section Uninstall
	!insertmacro files remove
	Delete "$INSTDIR\uninstall.exe"
	; Only if empty: the folder may be one the user chose, with more in it.
	RMDir "$INSTDIR"
	DeleteRegKey HKLM "${REGISTRATION}"

	; Every copy of this entry, and nothing else.
	Call un.read_path
	${If} $0 != ""
		StrCpy $7 $0
		${Do}
			!insertmacro find_entry
			${IfThen} $6 == "" ${|} ${ExitDo} ${|}
			StrCpy $6 $3 $5
			IntOp $5 $5 + $4
			IntOp $5 $5 - 1
			StrCpy $3 $3 "" $5
			StrCpy $0 "$6$3" -1 1
		${Loop}
		${If} $0 != $7
			WriteRegExpandStr HKLM "${ENVIRONMENT}" Path $0
			!insertmacro announce
		${EndIf}
	${EndIf}
SectionEnd
