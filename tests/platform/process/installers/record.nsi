; An installer that records the command line it was started with in the file
; RECORD beside itself, and does nothing else.
; 64-bit, as wine64 runs no 32-bit programs.
Target amd64-unicode
SilentInstall silent
RequestExecutionLevel user
OutFile "${OUT}"

Section
  FileOpen $0 "$EXEDIR\${RECORD}.part" w
  FileWriteUTF16LE $0 $CMDLINE
  FileClose $0
  Rename "$EXEDIR\${RECORD}.part" "$EXEDIR\${RECORD}"
SectionEnd
