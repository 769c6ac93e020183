; The Windows installer of zel-tolvane (NSIS; made by scripts/package-windows). It puts the
; applet beside the softphone: /D=FOLDER chooses the folder, /S installs without questions. The
; uninstaller removes exactly the files this installer put there, never the softphone's own files,
; databases, theme or the applet's sealed configuration file.
;
; Defines given by scripts/package-windows: VERSION, STAGE (the folder of files to install),
; OUTFILE.

; 64-bit, so that it runs where only 64-bit Windows programs do (a 64-bit-only Wine among them).
Target amd64-unicode
RequestExecutionLevel admin
SetCompressor /SOLID lzma

Name "zel-tolvane ${VERSION}"
OutFile "${OUTFILE}"
; The softphone's usual program folder.
InstallDir "$PROGRAMFILES64\Tolvane"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

!include "installed-files.nsh"

Section "zel-tolvane"
    SetOutPath "$INSTDIR"
    !insertmacro InstallFiles
    WriteUninstaller "$INSTDIR\zel-tolvane-uninstall.exe"
SectionEnd

Section "Uninstall"
    !insertmacro RemoveFiles
    Delete "$INSTDIR\zel-tolvane-uninstall.exe"
    ; Only when empty: the softphone's folder stays wherever it holds anything else.
    RMDir "$INSTDIR\assets"
    RMDir "$INSTDIR"
SectionEnd
