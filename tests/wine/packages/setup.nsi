; A setup program built by makensis in the wine layer: it installs nothing and records the
; command line it was started with in "quorvel-setup-<its file name>.txt" in the user's local
; application data, so the test can see that it ran and with which arguments.
; A 64-bit setup program: the test prefix runs 64-bit programs only.
Unicode true
Target amd64-unicode
Name "Quorvel sample setup"
OutFile "${OUTFILE}"
RequestExecutionLevel user
SilentInstall silent

Section
  FileOpen $0 "$LOCALAPPDATA\quorvel-setup-$EXEFILE.txt" w
  FileWrite $0 "$CMDLINE"
  FileClose $0
SectionEnd
