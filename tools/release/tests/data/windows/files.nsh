; The files of the staged folder, which both halves name: written by
; tools/release/installer.py.
!macro files do
	!insertmacro ${do} "matice.exe"
	!insertmacro ${do} "README.md"
	!insertmacro ${do} "LICENSE"
	!insertmacro ${do} "THIRD-PARTY-NOTICES.txt"
	!insertmacro ${do} "matice.txt"
	!insertmacro ${do} "matice.cs.txt"
!macroend
