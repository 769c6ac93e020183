; The Windows setup of zel-tolvane (NSIS; made by scripts/package-windows). It puts the applet
; beside the softphone, registers it with Add/Remove Programs and adds its Start-menu shortcuts.
; The uninstaller removes exactly what this setup put there, never the softphone's own files,
; databases, theme or the applet's sealed configuration file.
;
; Command line (ADMIN.txt and docs/windows.md say more):
;   /S             no questions
;   /ALLUSERS      for every user of the machine: default folder %ProgramFiles%\Tolvane, entry
;                  under HKLM, shortcuts in the common Start menu; needs an elevated process.
;                  Without it, for the current user alone, no elevation: default folder
;                  %LOCALAPPDATA%\Programs\Tolvane, entry under HKCU.
;   /RUNSHORTCUT   also the Start-menu shortcut "Tolvane", which starts the softphone through
;                  "zel-tolvane.exe run" (the interactive setup offers it as a checkbox)
;   /D=FOLDER      the softphone's folder; last on the line, without quotation marks
; Exit codes: 0 done, 1 cancelled by the user, 2 a file could not be written (NSIS's own),
; 3 zel-tolvane.exe in the folder is running (nothing was changed), 4 /ALLUSERS without an
; elevated process (nothing was changed). The uninstaller ends with the same codes.
;
; Defines given by scripts/package-windows: VERSION, STAGE (the folder of files to install),
; OUTFILE, ICON, PUBLISHER, SIZE_KB (the installed files' size), and SIGN (a command that signs
; the file named last on its line) when the package is signed.

; 64-bit, so that it runs where only 64-bit Windows programs do (a 64-bit-only Wine among them).
Target amd64-unicode
; Per-user by default: the folder must be writable by the user who runs the applet, which writes
; its sealed configuration file beside itself.
RequestExecutionLevel user
SetCompressor /SOLID lzma
ManifestDPIAware true

!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "Sections.nsh"
!include "installed-files.nsh"

!define PRODUCT "Tolvane Provisioning"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\zel-tolvane"
!define UNINSTALLER "zel-tolvane-uninstall.exe"
!define EXIT_RUNNING 3
!define EXIT_NOT_ELEVATED 4

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
Icon "${ICON}"
UninstallIcon "${ICON}"
; No InstallDir: .onInit picks the default for the kind of installation, unless /D= gave one.

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}.0"
VIAddVersionKey /LANG=0 "LegalCopyright" "Copyright (C) ${PUBLISHER}"
VIAddVersionKey /LANG=0 "OriginalFilename" "zel-tolvane-${VERSION}-windows-x64-setup.exe"

!ifdef SIGN
    ; The uninstaller is signed before it is packed into the setup.
    !uninstfinalize '${SIGN} "%1"' = 0
!endif

Var AllUsers

Page components
Page directory "" "" CheckSoftphoneFolder
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; Refuses to go on while the applet in the folder is running (run mode stays up as long as the
; softphone it started): a running program cannot be replaced, and a half-replaced folder is
; worse than none. Windows keeps a running program's file from being opened for writing.
!macro REFUSE_WHILE_RUNNING prefix
Function ${prefix}RefuseWhileRunning
    ${IfNot} ${FileExists} "$INSTDIR\zel-tolvane.exe"
        Return
    ${EndIf}
    retry:
    ClearErrors
    FileOpen $0 "$INSTDIR\zel-tolvane.exe" a
    ${If} ${Errors}
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
            "zel-tolvane is running in $INSTDIR (it stays up while the softphone it started \
            runs). Close the softphone and the Tolvane Provisioning window, then retry." \
            /SD IDCANCEL IDRETRY retry
        SetErrorLevel ${EXIT_RUNNING}
        Quit
    ${EndIf}
    FileClose $0
FunctionEnd
!macroend
!insertmacro REFUSE_WHILE_RUNNING ""
!insertmacro REFUSE_WHILE_RUNNING "un."

; The interactive setup asks before it installs into a folder that is not the softphone's.
Function CheckSoftphoneFolder
    ${IfNot} ${FileExists} "$INSTDIR\Tolvane.exe"
        MessageBox MB_YESNO|MB_ICONEXCLAMATION \
            "$INSTDIR holds no Tolvane.exe. zel-tolvane belongs in the softphone's own folder, \
            beside Tolvane.exe and its databases.$\n$\nInstall into this folder all the same?" \
            IDYES +2
        Abort
    ${EndIf}
FunctionEnd

Section "zel-tolvane and its Start-menu shortcut" Applet
    SectionIn RO
    Call RefuseWhileRunning
    SetOutPath "$INSTDIR"
    !insertmacro InstallFiles
    WriteUninstaller "$INSTDIR\${UNINSTALLER}"

    ; The window, started in the softphone's folder, where it finds assets\.
    SetOutPath "$INSTDIR"
    CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\zel-tolvane.exe" "" \
        "$INSTDIR\zel-tolvane.exe" 0 SW_SHOWNORMAL "" "${PRODUCT}"

    WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\zel-tolvane.exe,0"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
    WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
    WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Off unless chosen: "Tolvane" in the Start menu, the softphone started provisioned.
Section /o "Start-menu shortcut $\"Tolvane$\" that provisions, then starts the softphone" RunShortcut
    SetOutPath "$INSTDIR"
    CreateShortcut "$SMPROGRAMS\Tolvane.lnk" "$INSTDIR\zel-tolvane.exe" "run" \
        "$INSTDIR\zel-tolvane.exe" 0 SW_SHOWNORMAL "" "Tolvane, provisioned"
    WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "RunShortcut" 1
SectionEnd

; An upgrade without the choice takes away the shortcut an earlier installation made.
Section "-Run shortcut not chosen"
    ${IfNot} ${SectionIsSelected} ${RunShortcut}
        ReadRegDWORD $0 SHCTX "${UNINSTALL_KEY}" "RunShortcut"
        ${If} $0 == 1
            Delete "$SMPROGRAMS\Tolvane.lnk"
        ${EndIf}
        DeleteRegValue SHCTX "${UNINSTALL_KEY}" "RunShortcut"
    ${EndIf}
SectionEnd

; After the sections, whose numbers it uses.
Function .onInit
    ${GetParameters} $R0
    ClearErrors
    ${GetOptions} $R0 "/ALLUSERS" $R1
    ${If} ${Errors}
        StrCpy $AllUsers 0
        SetShellVarContext current
        ${If} $INSTDIR == ""
            StrCpy $INSTDIR "$LOCALAPPDATA\Programs\Tolvane"
        ${EndIf}
    ${Else}
        StrCpy $AllUsers 1
        UserInfo::GetAccountType
        Pop $R1
        ${If} $R1 != "Admin"
            MessageBox MB_OK|MB_ICONSTOP \
                "Installing for all users (/ALLUSERS) needs an elevated setup: start it as \
                administrator." /SD IDOK
            SetErrorLevel ${EXIT_NOT_ELEVATED}
            Quit
        ${EndIf}
        SetShellVarContext all
        ${If} $INSTDIR == ""
            StrCpy $INSTDIR "$PROGRAMFILES64\Tolvane"
        ${EndIf}
    ${EndIf}
    ClearErrors
    ${GetOptions} $R0 "/RUNSHORTCUT" $R1
    ${IfNot} ${Errors}
        !insertmacro SelectSection ${RunShortcut}
    ${EndIf}
FunctionEnd

Function un.onInit
    ; Installed for all users when the machine's entry names this folder.
    ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $0 == $INSTDIR
        UserInfo::GetAccountType
        Pop $R1
        ${If} $R1 != "Admin"
            MessageBox MB_OK|MB_ICONSTOP \
                "zel-tolvane was installed for all users: remove it as administrator." /SD IDOK
            SetErrorLevel ${EXIT_NOT_ELEVATED}
            Quit
        ${EndIf}
        SetShellVarContext all
    ${Else}
        SetShellVarContext current
    ${EndIf}
FunctionEnd

Section "Uninstall"
    Call un.RefuseWhileRunning
    !insertmacro RemoveFiles
    Delete "$INSTDIR\${UNINSTALLER}"
    ; The entry and the shortcuts only when they belong to this folder's installation.
    ReadRegStr $0 SHCTX "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $0 == $INSTDIR
        Delete "$SMPROGRAMS\${PRODUCT}.lnk"
        ReadRegDWORD $1 SHCTX "${UNINSTALL_KEY}" "RunShortcut"
        ${If} $1 == 1
            Delete "$SMPROGRAMS\Tolvane.lnk"
        ${EndIf}
        DeleteRegKey SHCTX "${UNINSTALL_KEY}"
    ${EndIf}
    ; Only when empty: the softphone's folder stays wherever it holds anything else.
    RMDir "$INSTDIR\assets"
    RMDir "$INSTDIR"
SectionEnd
