; The Windows installer: the files of a zip, in a folder that it puts on the
; PATH, with an uninstaller in Apps and features.  It installs for the user
; who runs it (the default, which needs no admin rights: a folder of
; %LOCALAPPDATA%\Programs and the user's PATH) or for all users (Program
; Files and the system PATH), as chosen on a page, or by /CurrentUser or
; /AllUsers beside /S.
; tools/dist defines VERSION, ARCH (win64 or win32), FILES (the folder that
; holds the zip's files), FILELIST (the list of those files, which
; tools/release/installer.py writes from that folder), LICENCE (the licence
; with one line a paragraph), OUTFILE, PUBLISHER and HOMEPAGE, and SIGN, the
; command that signs a program, when it signs.

Unicode true
SetCompressor /SOLID lzma
; Files take the time of their install: a time stored from the build would
; make two builds differ.
SetDateSave off
; A user without admin rights installs for himself; for all users, the
; installer is started as an administrator.
RequestExecutionLevel user

!include LogicLib.nsh
!include WinMessages.nsh
!include x64.nsh
!include FileFunc.nsh
!include nsDialogs.nsh
!include MUI2.nsh

!define SYSTEM_ENVIRONMENT "SYSTEM\CurrentControlSet\Control\Session Manager\Environment"
!define USER_ENVIRONMENT "Environment"
!define REGISTRATION "Software\Microsoft\Windows\CurrentVersion\Uninstall\matice"

Name "matice ${VERSION}"
OutFile "${OUTFILE}"
!if ${ARCH} == win64
	!define FOLDER "$PROGRAMFILES64\matice"
!else
	!define FOLDER "$PROGRAMFILES\matice"
!endif
ShowInstDetails show
ShowUninstDetails show
BrandingText "matice ${VERSION}"

!ifdef SIGN
	; The uninstaller is made inside this build, so it is signed here, as is
	; the installer once it is written.
	!uninstfinalize '"${SIGN}" "%1"' = 0
	!finalize '"${SIGN}" "%1"' = 0
!endif

; AllUsers or CurrentUser; the environment key of its PATH, under SHCTX; the
; folder that /D named; what the finish page says of the PATH.
Var mode
Var environment
Var chosen
Var onpath
Var allusers
Var currentuser

!define MUI_ABORTWARNING
!define MUI_LICENSEPAGE_TEXT_TOP "matice is under the ISC licence:"
!insertmacro MUI_PAGE_LICENSE "${LICENCE}"
Page custom mode_page mode_leave
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TITLE "matice ${VERSION} is installed"
!define MUI_FINISHPAGE_TEXT "$onpath"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE English

; The files of the zip, which both halves name: the macro "files" of
; FILELIST.
!include "${FILELIST}"
!macro put name
	File "${FILES}/${name}"
!macroend
!macro remove name
	Delete "$INSTDIR\${name}"
!macroend

; A 64-bit installer reads and writes the registry's 64-bit view, where
; Windows looks for a 64-bit program, before it reads anything; the 32-bit
; one keeps the view of its own.
!macro view
	!if ${ARCH} == win64
		${IfNot} ${RunningX64}
			MessageBox MB_ICONSTOP "This is the 64-bit matice; take the 32-bit one, win32, on this Windows." /SD IDOK
			Abort
		${EndIf}
		SetRegView 64
	!endif
!macroend

; Ends the run with status 2 and the message $0: in a dialog when run by
; hand, and on the standard error of the console that started it when
; silent, where a dialog would wait for an answer that no one gives.
!macro refuse un
Function ${un}refuse
	${If} ${Silent}
		System::Call 'kernel32::AttachConsole(i -1)'
		System::Call 'kernel32::GetStdHandle(i -12) p .r1'
		FileWrite $1 "matice: $0$\r$\n"
	${Else}
		MessageBox MB_ICONSTOP "$0"
	${EndIf}
	SetErrorLevel 2
	Quit
FunctionEnd
!macroend
!insertmacro refuse ""
!insertmacro refuse un.

; The account type, Admin or another, on the stack.  A test build names
; one with -DACCOUNT_TYPE, since Wine gives every program an administrator's.
!macro account_type
	!ifdef ACCOUNT_TYPE
		Push ${ACCOUNT_TYPE}
	!else
		UserInfo::GetAccountType
	!endif
!macroend

; The mode $0 from here on: where the registry's SHCTX points, which PATH is
; changed.  For all users it takes an administrator, which the account
; type says (Windows gives an administrator who has not confirmed the
; elevation the rights of a user, and the type "User").
!macro set_mode un
Function ${un}set_mode
	${If} $0 == AllUsers
		!insertmacro account_type
		Pop $1
		${If} $1 != Admin
			StrCpy $0 "Installing matice for all users takes administrator rights; start the installer as an administrator, or install it for yourself alone (/CurrentUser)."
			Call ${un}refuse
		${EndIf}
		SetShellVarContext all
		StrCpy $environment "${SYSTEM_ENVIRONMENT}"
	${Else}
		SetShellVarContext current
		StrCpy $environment "${USER_ENVIRONMENT}"
	${EndIf}
	StrCpy $mode $0
FunctionEnd
!macroend
!insertmacro set_mode ""
!insertmacro set_mode un.

; The folder of the mode: the one that /D named, else where an earlier
; install of that mode went, else the mode's own.
Function folder
	${If} $chosen != ""
		StrCpy $INSTDIR $chosen
		Return
	${EndIf}
	ReadRegStr $INSTDIR SHCTX "${REGISTRATION}" InstallLocation
	${If} $INSTDIR != ""
		Return
	${EndIf}
	${If} $mode == AllUsers
		StrCpy $INSTDIR "${FOLDER}"
	${Else}
		GetKnownFolderPath $INSTDIR {5CD7AEE2-2219-4A67-B85D-6C9CE15660CB}
		${IfThen} $INSTDIR == "" ${|} StrCpy $INSTDIR "$LOCALAPPDATA\Programs" ${|}
		StrCpy $INSTDIR "$INSTDIR\matice"
	${EndIf}
FunctionEnd

Function .onInit
	!insertmacro view
	; /D, which NSIS has put into $INSTDIR before this.
	StrCpy $chosen $INSTDIR
	${GetParameters} $2
	StrCpy $0 CurrentUser
	ClearErrors
	${GetOptions} $2 /AllUsers $3
	${IfNot} ${Errors}
		StrCpy $0 AllUsers
	${EndIf}
	Call set_mode
	Call folder
FunctionEnd

; For me or for all users: "for all users" is offered to an administrator
; alone, and says so otherwise.
Function mode_page
	!insertmacro MUI_HEADER_TEXT "Choose who may run matice" "Install it for yourself, or for every user of this computer."
	nsDialogs::Create 1018
	Pop $1
	${NSD_CreateLabel} 0 0 100% 24u "matice goes into a folder of its own, which is put on the PATH, so that a new console finds the command matice."
	Pop $1
	${NSD_CreateRadioButton} 10u 32u -10u 12u "For me alone: no administrator rights are needed"
	Pop $currentuser
	${NSD_CreateRadioButton} 10u 50u -10u 12u "For all users of this computer: Program Files and the system PATH"
	Pop $allusers
	!insertmacro account_type
	Pop $1
	${If} $1 != Admin
		EnableWindow $allusers 0
		${NSD_CreateLabel} 22u 64u -22u 24u "This needs administrator rights: close this installer and start it with Run as administrator."
		Pop $1
	${EndIf}
	${If} $mode == AllUsers
		${NSD_Check} $allusers
	${Else}
		${NSD_Check} $currentuser
	${EndIf}
	nsDialogs::Show
FunctionEnd

Function mode_leave
	${NSD_GetState} $allusers $1
	StrCpy $0 CurrentUser
	${IfThen} $1 == ${BST_CHECKED} ${|} StrCpy $0 AllUsers ${|}
	Call set_mode
	Call folder
FunctionEnd

; The PATH of the mode: $0 on return, and no error; or an error, with a
; message, when it cannot be changed safely.  A string here holds at most
; NSIS_MAX_STRLEN - 1 characters, and a PATH read or written in part would
; lose other entries.  A user may have no PATH of his own: it is then empty.
!define /math LONGEST ${NSIS_MAX_STRLEN} - 1
!macro read_path un verb
Function ${un}read_path
	ClearErrors
	ReadRegStr $0 SHCTX $environment Path
	${If} ${Errors}
		; Absent, or too long to read.
		StrCpy $1 0
		${Do}
			ClearErrors
			EnumRegValue $2 SHCTX $environment $1
			${IfThen} ${Errors} ${|} ${ExitDo} ${|}
			${IfThen} $2 == "" ${|} ${ExitDo} ${|}
			${IfThen} $2 == Path ${|} ${ExitDo} ${|}
			IntOp $1 $1 + 1
		${Loop}
		ClearErrors
		${If} $2 == Path
			SetErrors
		${ElseIf} $mode == AllUsers
			SetErrors
		${EndIf}
	${EndIf}
	StrLen $1 "$0;$INSTDIR;"
	${If} ${Errors}
	${OrIf} $1 >= ${LONGEST}
		MessageBox MB_ICONEXCLAMATION "The PATH is too long for this program to change it safely: ${verb} $INSTDIR by hand." /SD IDOK
		SetErrors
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

Section
	SetOutPath $INSTDIR
	!insertmacro files put
	WriteUninstaller "$INSTDIR\uninstall.exe"

	WriteRegStr SHCTX "${REGISTRATION}" DisplayName "matice"
	WriteRegStr SHCTX "${REGISTRATION}" DisplayVersion "${VERSION}"
	WriteRegStr SHCTX "${REGISTRATION}" Publisher "${PUBLISHER}"
	WriteRegStr SHCTX "${REGISTRATION}" URLInfoAbout "${HOMEPAGE}"
	WriteRegStr SHCTX "${REGISTRATION}" InstallLocation "$INSTDIR"
	; The uninstaller is told its mode: with both installed, the registry
	; of either would name a folder.
	WriteRegStr SHCTX "${REGISTRATION}" UninstallString '"$INSTDIR\uninstall.exe" /$mode'
	WriteRegStr SHCTX "${REGISTRATION}" QuietUninstallString '"$INSTDIR\uninstall.exe" /S /$mode'
	WriteRegDWORD SHCTX "${REGISTRATION}" NoModify 1
	WriteRegDWORD SHCTX "${REGISTRATION}" NoRepair 1
	SectionGetSize 0 $0
	WriteRegDWORD SHCTX "${REGISTRATION}" EstimatedSize $0

	StrCpy $onpath "matice is installed in $INSTDIR, but the PATH was too long to add that folder to it: add it by hand."
	; Once: an install over an earlier one finds its entry there.  A PATH
	; that ends in ";" keeps its end, so that the uninstall gives it back.
	Call read_path
	${IfNot} ${Errors}
		!insertmacro find_entry
		${If} $6 == ""
			${If} $0 == ""
				StrCpy $0 "$INSTDIR"
			${Else}
				StrCpy $1 $0 "" -1
				${If} $1 == ";"
					StrCpy $0 "$0$INSTDIR;"
				${Else}
					StrCpy $0 "$0;$INSTDIR"
				${EndIf}
			${EndIf}
			WriteRegExpandStr SHCTX $environment Path "$0"
			!insertmacro announce
		${EndIf}
		${If} $mode == AllUsers
			StrCpy $1 "every user's PATH"
		${Else}
			StrCpy $1 "your PATH"
		${EndIf}
		StrCpy $onpath "matice is now on $1:$\r$\nopen a new console and type matice.$\r$\n$\r$\nA console that was open already does not find it.$\r$\n$\r$\nIts folder, with the manual pages as text, is$\r$\n$INSTDIR"
	${EndIf}
SectionEnd

; The uninstaller removes its own folder, whatever the registry says: with
; both modes installed, the registration of either names another.  Its mode
; is the one named on its command line, or else the one whose registration
; names its folder.
Function un.onInit
	!insertmacro view
	${GetParameters} $2
	ClearErrors
	${GetOptions} $2 /AllUsers $3
	${If} ${Errors}
		ClearErrors
		${GetOptions} $2 /CurrentUser $3
		${IfNot} ${Errors}
			StrCpy $0 CurrentUser
		${Else}
			ReadRegStr $1 HKLM "${REGISTRATION}" InstallLocation
			StrCpy $0 CurrentUser
			${IfThen} $1 == $INSTDIR ${|} StrCpy $0 AllUsers ${|}
		${EndIf}
	${Else}
		StrCpy $0 AllUsers
	${EndIf}
	Call un.set_mode
FunctionEnd

Section Uninstall
	!insertmacro files remove
	Delete "$INSTDIR\uninstall.exe"
	; Only if empty: the folder may be one the user chose, with more in it.
	RMDir "$INSTDIR"
	; The registration only if it is this copy's.
	ReadRegStr $1 SHCTX "${REGISTRATION}" InstallLocation
	${If} $1 == $INSTDIR
		DeleteRegKey SHCTX "${REGISTRATION}"
	${EndIf}

	; Every copy of this entry, and nothing else; a user's PATH that held
	; nothing else goes, as it was not there before.
	Call un.read_path
	${IfNot} ${Errors}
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
			${If} $0 == ""
			${AndIf} $mode == CurrentUser
				DeleteRegValue SHCTX $environment Path
			${Else}
				WriteRegExpandStr SHCTX $environment Path $0
			${EndIf}
			!insertmacro announce
		${EndIf}
	${EndIf}
SectionEnd
