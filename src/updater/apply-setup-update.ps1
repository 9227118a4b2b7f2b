# Runs a downloaded setup program silently once the old host has ended, and
# starts the new version when it succeeds. The outcome is left to the setup
# program: nothing is restored here.
param(
  [Parameter(Mandatory = $true)][string]$SetupPath,
  [Parameter(Mandatory = $true)][string]$InstallDir,
  [Parameter(Mandatory = $true)][string]$ExePath,
  [Parameter(Mandatory = $true)][int]$OldPid,
  [Parameter(Mandatory = $true)][string]$TargetVersion,
  [Parameter(Mandatory = $true)][string]$StatusPath
)

$ErrorActionPreference = 'Stop'

# @installer-common.ps1: the status writer, the wait for the old host and the restart

try {
  Wait-OldHost
  if (-not [System.IO.File]::Exists($SetupPath)) {
    throw '已下载的 Setup.exe 不存在'
  }
  Write-UpdateStatus 'installing' '正在安装新版'

  # RunAs asks for administrator consent as the system's settings require.
  $arguments = @('/VERYSILENT', '/SUPPRESSMSGBOXES', '/NORESTART', ('/DIR="' + $InstallDir + '"'))
  $setup = Start-Process -FilePath $SetupPath -ArgumentList $arguments -Verb RunAs -Wait -PassThru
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
