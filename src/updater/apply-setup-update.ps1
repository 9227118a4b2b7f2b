# Runs a downloaded setup program silently once the old host has ended, and
# starts the new version when it succeeds. The outcome is left to the setup
# program: nothing is restored here. With -Elevate (an install folder that
# only an administrator may change) the setup asks for administrator
# rights; otherwise it runs as the user, whose own copy it replaces.
param(
  [Parameter(Mandatory = $true)][string]$SetupPath,
  [Parameter(Mandatory = $true)][string]$InstallDir,
  [Parameter(Mandatory = $true)][string]$ExePath,
  [Parameter(Mandatory = $true)][int]$OldPid,
  [Parameter(Mandatory = $true)][string]$TargetVersion,
  [Parameter(Mandatory = $true)][string]$StatusPath,
  [switch]$Elevate
)

$ErrorActionPreference = 'Stop'

# @installer-common.ps1: the status writer, the wait for the old host and the restart

try {
  Wait-OldHost
  if (-not [System.IO.File]::Exists($SetupPath)) {
    throw '已下载的 Setup.exe 不存在'
  }
  Write-UpdateStatus 'installing' '正在安装新版'

  $arguments = @('/VERYSILENT', '/SUPPRESSMSGBOXES', '/NORESTART', ('/DIR="' + $InstallDir + '"'))
  $start = @{ FilePath = $SetupPath; ArgumentList = $arguments; Wait = $true; PassThru = $true }
  # RunAs asks for administrator consent as the system's settings require.
  if ($Elevate) { $start.Verb = 'RunAs' }
  $setup = Start-Process @start
  if ($setup.ExitCode -ne 0) {
    throw ('安装器退出代码：' + $setup.ExitCode)
  }
  if (-not [System.IO.File]::Exists($ExePath)) {
    throw '更新后主程序不存在'
  }
  Start-NewVersion
} catch {
  Write-UpdateStatus 'failed' $_.Exception.Message
} finally {
  try { Remove-Item -LiteralPath $SetupPath -Force -ErrorAction SilentlyContinue } catch { }
}
