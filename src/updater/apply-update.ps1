# Installs an overlay package (a ZIP archive laid over the install folder)
# once the old host has ended, and starts the new version. Every item that
# the package overwrites is backed up first and copied back when a step fails.
param(
  [Parameter(Mandatory = $true)][string]$PackagePath,
  [Parameter(Mandatory = $true)][string]$InstallDir,
  [Parameter(Mandatory = $true)][string]$ExePath,
  [Parameter(Mandatory = $true)][int]$OldPid,
  [Parameter(Mandatory = $true)][string]$TargetVersion,
  [Parameter(Mandatory = $true)][string]$StatusPath
)

$ErrorActionPreference = 'Stop'
$MainExeName = 'Tavix LAN Control.exe'

# @installer-common.ps1: the status writer, the wait for the old host and the restart

# Copies one file or folder to the path $Destination: files are overwritten,
# folders merged, items that only the destination holds are left alone.
function Copy-ItemTree([string]$Source, [string]$Destination) {
  if ([System.IO.Directory]::Exists($Source)) {
    [void][System.IO.Directory]::CreateDirectory($Destination)
    foreach ($child in Get-ChildItem -LiteralPath $Source -Force) {
      Copy-ItemTree $child.FullName (Join-Path $Destination $child.Name)
    }
  } else {
    Copy-Item -LiteralPath $Source -Destination $Destination -Force
  }
}

# The folder that holds the main program: the top of the archive, or else the
# first visible folder directly under it that holds the program.
function Find-SourceFolder([string]$StageDir) {
  if ([System.IO.File]::Exists((Join-Path $StageDir $MainExeName))) {
    return $StageDir
  }
  foreach ($folder in Get-ChildItem -LiteralPath $StageDir -Directory) {
    if ([System.IO.File]::Exists((Join-Path $folder.FullName $MainExeName))) {
      return $folder.FullName
    }
  }
  throw "更新包内未找到 $MainExeName"
}

$stageDir = Join-Path $env:TEMP ('TavixLANControlStage-' + [guid]::NewGuid().ToString('N'))
$backupDir = Join-Path $env:TEMP ('TavixLANControlBackup-' + [guid]::NewGuid().ToString('N'))

try {
  Wait-OldHost
  Write-UpdateStatus 'installing' '正在安装更新'

  [void][System.IO.Directory]::CreateDirectory($stageDir)
  Expand-Archive -LiteralPath $PackagePath -DestinationPath $stageDir -Force
  $sourceDir = Find-SourceFolder $stageDir

  [void][System.IO.Directory]::CreateDirectory($InstallDir)
  [void][System.IO.Directory]::CreateDirectory($backupDir)
  $items = @(Get-ChildItem -LiteralPath $sourceDir -Force)

  foreach ($item in $items) {
    $current = Join-Path $InstallDir $item.Name
    if (Test-Path -LiteralPath $current) {
      Copy-ItemTree $current (Join-Path $backupDir $item.Name)
    }
  }
  foreach ($item in $items) {
    Copy-ItemTree $item.FullName (Join-Path $InstallDir $item.Name)
  }

  # Notes of earlier versions would pile up beside the program.
  try {
    Get-ChildItem -LiteralPath $InstallDir -File -Force |
      Where-Object { $_.Name -like 'README-v*.txt' -or $_.Name -like 'CHANGELOG-v*.txt' } |
      Remove-Item -Force -ErrorAction SilentlyContinue
  } catch { }

  if (-not [System.IO.File]::Exists($ExePath)) {
    throw '更新后主程序不存在'
  }
  Start-NewVersion
} catch {
  $reason = $_.Exception.Message
  if ([System.IO.Directory]::Exists($backupDir)) {
    try {
      foreach ($item in Get-ChildItem -LiteralPath $backupDir -Force) {
        Copy-ItemTree $item.FullName (Join-Path $InstallDir $item.Name)
      }
      $reason = $reason + '；已尝试恢复旧版本'
    } catch { }
  }
  Write-UpdateStatus 'failed' $reason
} finally {
  foreach ($folder in @($stageDir, $backupDir)) {
    try { Remove-Item -LiteralPath $folder -Recurse -Force -ErrorAction SilentlyContinue } catch { }
  }
  try { Remove-Item -LiteralPath $PackagePath -Force -ErrorAction SilentlyContinue } catch { }
}
