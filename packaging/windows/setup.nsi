; The setup program of the Windows release, built by scripts/pack-windows-setup.sh:
;   makensis -DSETTINGS=<build>/release-settings.nsh -DFILES=<folder of the lists>
;            -DOUTFILE=<setup.exe> -DSIZE_KB=<n> [-DSIGN_SCRIPT=<sign-file.sh>] setup.nsi
; FILES holds install-files.nsh and uninstall-files.nsh, made from the staged
; program folder, so the setup installs and removes exactly the release's files.
;
; Switches, in any order and letter case: /VERYSILENT or /SILENT (no pages),
; /SUPPRESSMSGBOXES (no message boxes), /NORESTART (nothing is ever
; restarted), /DIR="<folder>", /LOG="<file>", /ALLOWDOWNGRADE; NSIS's own /S
; (no pages, no boxes) and a last /D=<folder>, also quoted. The uninstaller
; takes the same silent switches and /LOG=.
; Exit codes: 0 installed, 1 cancelled, 2 failed; the reason of a failure is
; shown (unless boxes are suppressed) and written to the log
; (%TEMP%\Tavix LAN Control Setup.log unless /LOG= names another file).
;
; A running program is asked to end first ("--quit" of the installed
; program, for its default data folder); interactively the setup asks
; before, and offers Retry when it still runs.

Unicode true
Target amd64-unicode
!include "${SETTINGS}"
!include LogicLib.nsh
!include FileFunc.nsh
!include MUI2.nsh
!include WordFunc.nsh

!define PRODUCT "Tavix LAN Control"
!define PROGRAM "Tavix LAN Control.exe"
!define UNINSTALLER "Uninstall Tavix LAN Control.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tavix LAN Control"
!define SHORTCUT "$SMPROGRAMS\Tavix LAN Control.lnk"
!define LOG_NAME "Tavix LAN Control Setup.log"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
; Per user needs no administrator; an elevated start with a folder under
; Program Files installs for every user of the computer.
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
SetCompressor /SOLID lzma
; A file that cannot be written ends the install; skipping it would leave a
; broken program behind an exit code of 0.
AllowSkipFiles off
ManifestDPIAware true
ManifestDPIAwareness PerMonitorV2
XPStyle on
ShowInstDetails nevershow
ShowUninstDetails nevershow
BrandingText "${PRODUCT} ${PRODUCT_VERSION}"

!ifdef SIGN_SCRIPT
  ; The uninstaller is signed before it is packed into the setup program.
  !uninstfinalize 'bash "${SIGN_SCRIPT}" "%1"' = 0
!endif

VIProductVersion "${PRODUCT_VERSION_QUAD}"
VIFileVersion "${PRODUCT_VERSION_QUAD}"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=0 "FileVersion" "${PRODUCT_VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${PRODUCT_VERSION}"
VIAddVersionKey /LANG=0 "CompanyName" "${COMPANY_NAME}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${LEGAL_COPYRIGHT}"

!define MUI_ICON "${ICON_FILE}"
!define MUI_UNICON "${ICON_FILE}"
!define MUI_ABORTWARNING
; A folder that needs rights this run lacks is refused on its page already.
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE CheckChosenFolder
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "$(StartProgram)"
!define MUI_FINISHPAGE_RUN_FUNCTION StartInstalledProgram
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
; The data stays unless the person ticks its box (never when silent).
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES
; The first language is taken where the system's UI language is neither.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "SimpChinese"

; What a failure says, in the user's language.
LangString MessageNotFullPath ${LANG_ENGLISH} "The folder $DirSwitch is not a full path. Name it with its drive, for example C:\Tools\${PRODUCT}."
LangString MessageNotFullPath ${LANG_SIMPCHINESE} "文件夹 $DirSwitch 不是完整路径。请写出盘符，例如 C:\Tools\${PRODUCT}。"
LangString MessageNeedsAdmin ${LANG_ENGLISH} "Installing into $INSTDIR needs administrator rights. Run the setup as administrator, or choose a folder outside Program Files."
LangString MessageNeedsAdmin ${LANG_SIMPCHINESE} "安装到 $INSTDIR 需要管理员权限。请以管理员身份运行安装程序，或选择 Program Files 以外的文件夹。"
LangString MessageCannotCreate ${LANG_ENGLISH} "The folder $INSTDIR cannot be created. Choose another folder and run the setup again."
LangString MessageCannotCreate ${LANG_SIMPCHINESE} "无法创建文件夹 $INSTDIR。请选择其他文件夹后重新运行安装程序。"
LangString MessageRunning ${LANG_ENGLISH} "${PRODUCT} in $INSTDIR is still running. Close it (Exit in the console's menu or in its notification-area icon) and try again."
LangString MessageRunning ${LANG_SIMPCHINESE} "$INSTDIR 中的 ${PRODUCT} 仍在运行。请先退出它（控制台菜单或通知区域图标中的“退出”），然后重试。"
LangString MessageAskClose ${LANG_ENGLISH} "${PRODUCT} is running. Choose OK to close it and continue, or Cancel to stop."
LangString MessageAskClose ${LANG_SIMPCHINESE} "${PRODUCT} 正在运行。选择“确定”关闭它并继续，或选择“取消”停止。"
LangString MessageStillRunning ${LANG_ENGLISH} "${PRODUCT} in $INSTDIR is still running. Close it (Exit in the console's menu or in its notification-area icon), then choose Retry."
LangString MessageStillRunning ${LANG_SIMPCHINESE} "$INSTDIR 中的 ${PRODUCT} 仍在运行。请先退出它（控制台菜单或通知区域图标中的“退出”），然后选择“重试”。"
LangString MessageDowngrade ${LANG_ENGLISH} "${PRODUCT} $InstalledVersion is installed, which is newer than this setup's ${PRODUCT_VERSION}. Run the setup with /ALLOWDOWNGRADE to install the older version."
LangString MessageDowngrade ${LANG_SIMPCHINESE} "已安装 ${PRODUCT} $InstalledVersion，比本安装程序的 ${PRODUCT_VERSION} 更新。如需安装旧版本，请使用 /ALLOWDOWNGRADE 运行安装程序。"
LangString MessageAskDowngrade ${LANG_ENGLISH} "${PRODUCT} $InstalledVersion is installed, which is newer than this setup's ${PRODUCT_VERSION}. Replace it with the older version?"
LangString MessageAskDowngrade ${LANG_SIMPCHINESE} "已安装 ${PRODUCT} $InstalledVersion，比本安装程序的 ${PRODUCT_VERSION} 更新。要用旧版本替换它吗？"
LangString MessageCannotRemoveEarlier ${LANG_ENGLISH} "The earlier install in $EarlierFolder could not be removed, so ${PRODUCT} was not installed into $INSTDIR. Uninstall it first, or install into $EarlierFolder."
LangString MessageCannotRemoveEarlier ${LANG_SIMPCHINESE} "无法删除 $EarlierFolder 中的早先安装，因此未将 ${PRODUCT} 安装到 $INSTDIR。请先卸载它，或安装到 $EarlierFolder。"
LangString StartProgram ${LANG_ENGLISH} "Start ${PRODUCT}"
LangString StartProgram ${LANG_SIMPCHINESE} "启动 ${PRODUCT}"
LangString RemoveData ${LANG_ENGLISH} "Also remove my data (device lists, sign-in)"
LangString RemoveData ${LANG_SIMPCHINESE} "同时删除我的数据（设备列表、登录信息）"
LangString MessageCannotWrite ${LANG_ENGLISH} "Not every file could be written into $INSTDIR. Free some disk space or choose another folder, then run the setup again."
LangString MessageCannotWrite ${LANG_SIMPCHINESE} "无法将全部文件写入 $INSTDIR。请释放磁盘空间或选择其他文件夹，然后重新运行安装程序。"
LangString MessageCannotRegister ${LANG_ENGLISH} "The program was installed into $INSTDIR, but its entry in the list of installed apps could not be written."
LangString MessageCannotRegister ${LANG_SIMPCHINESE} "程序已安装到 $INSTDIR，但无法写入“已安装的应用”中的条目。"
LangString MessageUninstallNeedsAdmin ${LANG_ENGLISH} "${PRODUCT} in $INSTDIR was installed for every user. Run the uninstaller as administrator to remove it."
LangString MessageUninstallNeedsAdmin ${LANG_SIMPCHINESE} "$INSTDIR 中的 ${PRODUCT} 是为所有用户安装的。请以管理员身份运行卸载程序来删除它。"

Var Silent
Var NoBoxes
Var DirSwitch
Var PerMachine
Var LogFile
Var AllowDowngrade
Var InstalledVersion
Var EarlierFolder

; ---------------------------------------------------------------------------
; Shared by the setup program and the uninstaller (NSIS wants each function
; twice, once with the "un." prefix).

!macro SHARED_FUNCTIONS un
  ; Reads the switches into Silent, NoBoxes, DirSwitch, LogFile and
  ; AllowDowngrade. Tokens are split at blanks outside double quotes; the
  ; quotes themselves are dropped, so /DIR="C:\A B" and "/DIR=C:\A B" are
  ; alike. The process's own command line is read, not NSIS's copy, from
  ; which NSIS has cut a last /D= (and dropped it when it was relative);
  ; /D= takes the rest of the line, blanks included.
  Function ${un}ReadSwitches
    Push $0
    Push $1
    Push $2
    Push $3
    Push $4
    Push $5
    Push $R0
    System::Call 'kernel32::GetCommandLineW() w .r0'
    StrLen $1 $0
    StrCpy $2 0   ; position
    StrCpy $3 ""  ; token so far
    StrCpy $4 0   ; inside quotes
    ; The program's own path first: up to the first blank outside quotes.
    ${DoWhile} $2 < $1
      StrCpy $5 $0 1 $2
      IntOp $2 $2 + 1
      ${If} $5 == '"'
        IntOp $4 1 - $4
      ${ElseIf} $4 == 0
      ${AndIf} $5 == " "
        ${Break}
      ${EndIf}
    ${Loop}
    StrCpy $4 0
    StrCpy $R0 0  ; the token had quotes
    ${DoWhile} $2 < $1
      StrCpy $5 $0 1 $2
      IntOp $2 $2 + 1
      ${If} $5 == '"'
        IntOp $4 1 - $4
        StrCpy $R0 1
        ${Continue}
      ${EndIf}
      ${If} $4 == 0
        ${If} $5 == " "
        ${OrIf} $5 == "$\t"
          StrCpy $5 $3 3
          ; An unquoted /D= runs to the end of the line, as NSIS reads it.
          ${If} $5 != "/D="
          ${OrIf} $R0 == 1
            Push $3
            Call ${un}TakeSwitch
            StrCpy $3 ""
            StrCpy $R0 0
            ${Continue}
          ${EndIf}
          StrCpy $5 " "
        ${EndIf}
      ${EndIf}
      StrCpy $3 "$3$5"
    ${Loop}
    Push $3
    Call ${un}TakeSwitch
    Pop $R0
    Pop $5
    Pop $4
    Pop $3
    Pop $2
    Pop $1
    Pop $0
  FunctionEnd

  ; One token of the command line; string comparison is case-insensitive.
  Function ${un}TakeSwitch
    Exch $0
    Push $1
    StrCpy $1 $0 5
    ${If} $0 == "/VERYSILENT"
    ${OrIf} $0 == "/SILENT"
      StrCpy $Silent 1
    ${ElseIf} $0 == "/S"
      StrCpy $Silent 1
      StrCpy $NoBoxes 1
    ${ElseIf} $0 == "/SUPPRESSMSGBOXES"
      StrCpy $NoBoxes 1
    ${ElseIf} $1 == "/DIR="
      StrCpy $DirSwitch $0 "" 5
    ${ElseIf} $1 == "/LOG="
      StrCpy $LogFile $0 "" 5
    ${ElseIf} $0 == "/ALLOWDOWNGRADE"
      StrCpy $AllowDowngrade 1
    ${Else}
      StrCpy $1 $0 3
      ${If} $1 == "/D="
        ; Trailing blanks of the line are no part of the folder.
        StrCpy $DirSwitch $0 "" 3
        ${Do}
          StrCpy $1 $DirSwitch 1 -1
          ${If} $1 != " "
            ${Break}
          ${EndIf}
          StrCpy $DirSwitch $DirSwitch -1
        ${Loop}
      ${EndIf}
    ${EndIf}
    Pop $1
    Pop $0
  FunctionEnd

  ; Writes one line to the log (UTF-16 with a byte-order mark, as Notepad
  ; reads it).
  Function ${un}WriteLog
    Exch $0
    Push $1
    ${If} $LogFile == ""
      StrCpy $LogFile "$TEMP\${LOG_NAME}"
    ${EndIf}
    ClearErrors
    FileOpen $1 "$LogFile" w
    ${IfNot} ${Errors}
      FileWriteUTF16LE /BOM $1 "$0$\r$\n"
      FileClose $1
    ${EndIf}
    Pop $1
    Pop $0
  FunctionEnd

  ; Ends the run with exit code 2 and the message on top of the stack,
  ; shown in a box unless boxes are suppressed.
  Function ${un}Fail
    Exch $0
    Push $0
    Call ${un}WriteLog
    ${If} $NoBoxes != 1
      MessageBox MB_OK|MB_ICONSTOP "$0"
    ${EndIf}
    SetErrorLevel 2
    Quit
  FunctionEnd

  ; 1 on the stack when the program in INSTDIR cannot be opened for
  ; writing: it runs, and Windows keeps a running program's file from being
  ; replaced.
  Function ${un}IsRunning
    Push $0
    Push $1
    StrCpy $1 0
    ${If} ${FileExists} "$INSTDIR\${PROGRAM}"
      ClearErrors
      FileOpen $0 "$INSTDIR\${PROGRAM}" a
      ${If} ${Errors}
        StrCpy $1 1
      ${Else}
        FileClose $0
      ${EndIf}
    ${EndIf}
    ; The answer on the stack, $0 and $1 as the caller had them.
    Exch $1
    Exch
    Pop $0
  FunctionEnd

  ; Asks the program to end (its --quit, which waits for the host) and
  ; waits a little more for the process to let go of its file.
  Function ${un}AskToEnd
    Push $0
    Push $1
    ExecWait '"$INSTDIR\${PROGRAM}" --quit' $0
    StrCpy $1 0
    ${Do}
      Call ${un}IsRunning
      Pop $0
      ${If} $0 != 1
      ${OrIf} $1 >= 40
        ${Break}
      ${EndIf}
      Sleep 250
      IntOp $1 $1 + 1
    ${Loop}
    Pop $1
    Pop $0
  FunctionEnd

  ; A running program in INSTDIR is closed: silently at once, otherwise
  ; after asking, with Retry while it still runs. Cancel ends the run
  ; (exit code 1); still running when silent, it fails (exit code 2).
  Function ${un}CloseRunningProgram
    Push $0
    Call ${un}IsRunning
    Pop $0
    ${If} $0 == 1
      ${If} $Silent != 1
      ${AndIf} $NoBoxes != 1
        MessageBox MB_OKCANCEL|MB_ICONQUESTION "$(MessageAskClose)" IDOK close
        Push "Cancelled: ${PRODUCT} in $INSTDIR is running"
        Call ${un}WriteLog
        SetErrorLevel 1
        Quit
      ${EndIf}
      close:
      Call ${un}AskToEnd
      ${Do}
        Call ${un}IsRunning
        Pop $0
        ${If} $0 != 1
          ${Break}
        ${EndIf}
        ${If} $Silent == 1
        ${OrIf} $NoBoxes == 1
          Push "$(MessageRunning)"
          Call ${un}Fail
        ${EndIf}
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(MessageStillRunning)" IDRETRY retry
        Push "Cancelled: ${PRODUCT} in $INSTDIR is running"
        Call ${un}WriteLog
        SetErrorLevel 1
        Quit
        retry:
        Call ${un}AskToEnd
      ${Loop}
    ${EndIf}
    Pop $0
  FunctionEnd

  ; Removes what earlier uninstallers left in TEMP: each runs from a copy
  ; of itself there (~nsuA.tmp and the like), which cannot delete itself.
  Function ${un}RemoveUninstallerCopies
    Push $0
    Push $1
    FindFirst $0 $1 "$TEMP\~nsu*.tmp"
    ${DoWhile} $1 != ""
      ; Not the folder this very copy runs from.
      ${If} "$TEMP\$1" != $EXEDIR
        RMDir /r "$TEMP\$1"
      ${EndIf}
      FindNext $0 $1
    ${Loop}
    FindClose $0
    Pop $1
    Pop $0
  FunctionEnd

  ; 1 on the stack when this process runs with administrator rights.
  Function ${un}IsElevated
    Push $0
    UserInfo::GetAccountType
    Pop $0
    ${If} $0 == "Admin"
      StrCpy $0 1
    ${Else}
      StrCpy $0 0
    ${EndIf}
    Exch $0
  FunctionEnd
!macroend
!insertmacro SHARED_FUNCTIONS ""
!insertmacro SHARED_FUNCTIONS "un."

; 1 in $R0 when $INSTDIR is the folder in $R1 or lies under it.
Function IsInFolder
  Push $0
  StrLen $0 $R1
  StrCpy $R0 $INSTDIR $0
  ${If} $R0 == $R1
    StrCpy $R0 $INSTDIR 1 $0
    ${If} $R0 == "\"
    ${OrIf} $R0 == ""
      StrCpy $R0 1
    ${Else}
      StrCpy $R0 0
    ${EndIf}
  ${Else}
    StrCpy $R0 0
  ${EndIf}
  Pop $0
FunctionEnd

; 1 in $R0 when $INSTDIR lies in one of the Program Files folders.
Function IsUnderProgramFiles
  StrCpy $R1 "$PROGRAMFILES64"
  Call IsInFolder
  ${If} $R0 != 1
    StrCpy $R1 "$PROGRAMFILES32"
    Call IsInFolder
  ${EndIf}
FunctionEnd

; The folder of an earlier install, or nothing: this user's first, then
; (elevated) the one for every user.
Function EarlierInstallFolder
  Push $0
  Push $1
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  Call IsElevated
  Pop $1
  ${If} $0 == ""
  ${AndIf} $1 == 1
    ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${EndIf}
  Pop $1
  Exch $0
FunctionEnd

Function .onInit
  StrCpy $Silent 0
  StrCpy $NoBoxes 0
  StrCpy $PerMachine 0
  StrCpy $AllowDowngrade 0
  Call ReadSwitches
  ${If} $Silent == 1
    SetSilent silent
  ${EndIf}
  Call RemoveUninstallerCopies

  ${If} $DirSwitch != ""
    ; A full path: a drive letter and a backslash, or a network share.
    StrCpy $0 $DirSwitch 2 1
    StrCpy $1 $DirSwitch 2
    ${If} $0 != ":\"
    ${AndIf} $1 != "\\"
      Push "$(MessageNotFullPath)"
      Call Fail
    ${EndIf}
    StrCpy $INSTDIR $DirSwitch
  ${Else}
    ; No folder named: an earlier install is replaced where it is.
    Call EarlierInstallFolder
    Pop $0
    ${If} $0 != ""
      StrCpy $INSTDIR $0
    ${EndIf}
  ${EndIf}
  Call RefuseDowngrade
  ; Without a trailing backslash, so the entries name the folder one way.
  ${Do}
    StrCpy $0 $INSTDIR 1 -1
    StrLen $1 $INSTDIR
    ${If} $0 != "\"
    ${OrIf} $1 <= 3
      ${Break}
    ${EndIf}
    StrCpy $INSTDIR $INSTDIR -1
  ${Loop}
FunctionEnd

; An installed version newer than this one is kept unless /ALLOWDOWNGRADE
; is given, or the person agrees when asked.
Function RefuseDowngrade
  Push $0
  ; The entry that EarlierInstallFolder reads: this user's, else (elevated)
  ; the one for every user.
  Call EarlierInstallFolder
  Pop $0
  ${If} $0 != ""
    ReadRegStr $InstalledVersion HKCU "${UNINSTALL_KEY}" "DisplayVersion"
    ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $0 == ""
      ReadRegStr $InstalledVersion HKLM "${UNINSTALL_KEY}" "DisplayVersion"
    ${EndIf}
  ${EndIf}
  ${If} $InstalledVersion != ""
  ${AndIf} $AllowDowngrade != 1
    ${VersionCompare} "$InstalledVersion" "${PRODUCT_VERSION}" $0
    ${If} $0 == 1
      ${If} $Silent == 1
      ${OrIf} $NoBoxes == 1
        Push "$(MessageDowngrade)"
        Call Fail
      ${EndIf}
      MessageBox MB_YESNO|MB_ICONEXCLAMATION|MB_DEFBUTTON2 "$(MessageAskDowngrade)" IDYES allowed
      Push "Cancelled: ${PRODUCT} $InstalledVersion is newer than ${PRODUCT_VERSION}"
      Call WriteLog
      SetErrorLevel 1
      Quit
      allowed:
    ${EndIf}
  ${EndIf}
  Pop $0
FunctionEnd

; Another folder than the registered install: that install goes first,
; with its own uninstaller, so no copy is left without an entry.
Function RemoveEarlierInstall
  Push $0
  Push $1
  Call EarlierInstallFolder
  Pop $EarlierFolder
  ${If} $EarlierFolder != ""
  ${AndIf} $EarlierFolder != $INSTDIR
  ${AndIf} ${FileExists} "$EarlierFolder\${UNINSTALLER}"
    StrCpy $1 $INSTDIR
    StrCpy $INSTDIR $EarlierFolder
    Call CloseRunningProgram
    StrCpy $INSTDIR $1
    ClearErrors
    ExecWait '"$EarlierFolder\${UNINSTALLER}" /S _?=$EarlierFolder' $0
    ${If} ${Errors}
    ${OrIf} $0 != 0
    ${OrIf} ${FileExists} "$EarlierFolder\${PROGRAM}"
      Push "$(MessageCannotRemoveEarlier)"
      Call Fail
    ${EndIf}
    ; Run from its folder (_?=), it leaves itself there.
    Delete "$EarlierFolder\${UNINSTALLER}"
    RMDir "$EarlierFolder"
  ${EndIf}
  Pop $1
  Pop $0
FunctionEnd

Function StartInstalledProgram
  Exec '"$INSTDIR\${PROGRAM}"'
FunctionEnd

Function CheckChosenFolder
  Call IsUnderProgramFiles
  ${If} $R0 == 1
    Call IsElevated
    Pop $0
    ${If} $0 != 1
      MessageBox MB_OK|MB_ICONEXCLAMATION "$(MessageNeedsAdmin)"
      Abort
    ${EndIf}
  ${EndIf}
FunctionEnd

; Per machine when elevated and installing under Program Files; a folder
; there without administrator rights is refused before anything is written.
Function DecideScope
  Call IsUnderProgramFiles
  ${If} $R0 == 1
    Call IsElevated
    Pop $1
    ${If} $1 != 1
      Push "$(MessageNeedsAdmin)"
      Call Fail
    ${EndIf}
    StrCpy $PerMachine 1
    SetShellVarContext all
  ${Else}
    StrCpy $PerMachine 0
    SetShellVarContext current
  ${EndIf}
FunctionEnd

Section "Install"
  Call DecideScope
  ClearErrors
  CreateDirectory "$INSTDIR"
  ${If} ${Errors}
    Push "$(MessageCannotCreate)"
    Call Fail
  ${EndIf}
  Call RemoveEarlierInstall
  Call CloseRunningProgram
  ; An earlier version goes first, with its own list of files, so nothing
  ; of it stays behind; the user's data lies elsewhere and stays.
  ${If} ${FileExists} "$INSTDIR\${UNINSTALLER}"
    ExecWait '"$INSTDIR\${UNINSTALLER}" /S _?=$INSTDIR'
  ${EndIf}

  ClearErrors
  !include "${FILES}/install-files.nsh"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  ${If} ${Errors}
    Push "$(MessageCannotWrite)"
    Call Fail
  ${EndIf}

  SetOutPath "$INSTDIR"
  CreateShortCut "${SHORTCUT}" "$INSTDIR\${PROGRAM}" "" "$INSTDIR\${PROGRAM}" 0
  ClearErrors
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${PRODUCT_VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "${COMPANY_NAME}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PROGRAM},0"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "URLInfoAbout" "${ABOUT_URL}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "HelpLink" "${HELP_URL}"
  ${GetTime} "" "L" $0 $1 $2 $3 $4 $5 $6
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallDate" "$2$1$0"
  ${If} ${Errors}
    Push "$(MessageCannotRegister)"
    Call Fail
  ${EndIf}
  ${If} $PerMachine == 1
    Push "${PRODUCT} ${PRODUCT_VERSION} installed for every user into $INSTDIR"
  ${Else}
    Push "${PRODUCT} ${PRODUCT_VERSION} installed for this user into $INSTDIR"
  ${EndIf}
  Call WriteLog
SectionEnd

; A file error ends the section through NSIS itself (exit code 2).
Function .onInstFailed
  Push "$(MessageCannotWrite)"
  Call WriteLog
FunctionEnd

; ---------------------------------------------------------------------------
; The uninstaller: removes the release's files, the shortcut and the entry;
; the user's data under LOCALAPPDATA\Tavix LAN Control is not touched.

Function un.onInit
  StrCpy $Silent 0
  StrCpy $NoBoxes 0
  StrCpy $PerMachine 0
  Call un.ReadSwitches
  ${If} $Silent == 1
    SetSilent silent
  ${EndIf}
  Call un.RemoveUninstallerCopies
  ; Installed for every user when the machine's entry names this folder.
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 == $INSTDIR
    Call un.IsElevated
    Pop $1
    ${If} $1 != 1
      Push "$(MessageUninstallNeedsAdmin)"
      Call un.Fail
    ${EndIf}
    StrCpy $PerMachine 1
    SetShellVarContext all
  ${EndIf}
FunctionEnd

Section "un.${PRODUCT}" UninstallProgram
  SectionIn RO
  Call un.CloseRunningProgram
  !include "${FILES}/uninstall-files.nsh"
  ${If} ${FileExists} "$INSTDIR\${PROGRAM}"
    Push "$(MessageRunning)"
    Call un.Fail
  ${EndIf}
  Delete "$INSTDIR\${UNINSTALLER}"
  ; Only when empty: whatever else the folder holds is not ours to remove.
  RMDir "$INSTDIR"
  ; The shortcut and the entry go when they belong to this folder's install.
  ReadRegStr $0 SHCTX "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 == $INSTDIR
  ${OrIf} $0 == ""
    Delete "${SHORTCUT}"
    DeleteRegKey SHCTX "${UNINSTALL_KEY}"
  ${EndIf}
  Push "${PRODUCT} removed from $INSTDIR"
  Call un.WriteLog
SectionEnd

; Off unless ticked; a silent uninstall shows no page and keeps the data.
Section /o "un.$(RemoveData)" UninstallData
  ; The user's own folder, also after an install for every user.
  SetShellVarContext current
  RMDir /r "$LOCALAPPDATA\${PRODUCT}"
  Push "${PRODUCT} removed from $INSTDIR, with the data in $LOCALAPPDATA\${PRODUCT}"
  Call un.WriteLog
SectionEnd
