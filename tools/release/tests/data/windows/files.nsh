; The files of the staged folder, which both halves name: written by
; tools/release/installer.py.
!macro files do
	!insertmacro ${do} "LICENSE"
	!insertmacro ${do} "README.md"
	!insertmacro ${do} "THIRD-PARTY-NOTICES.txt"
	!insertmacro ${do} "matice.cs.txt"
	!insertmacro ${do} "matice.exe"
	!insertmacro ${do} "matice.txt"
!macroend
