# Installs an overlay package (a ZIP archive laid over the install folder)
# once the old host has ended, and starts the new version. Every item that
# the package overwrites is backed up first and copied back when a step fails.
# With -Elevate (an install folder that only an administrator may change)
# the files are replaced by a copy of this script that runs with
# administrator rights (-FilesOnly); the restart stays the user's.
param(
  [Parameter(Mandatory = $true)][string]$PackagePath,
  [Parameter(Mandatory = $true)][string]$InstallDir,
  [Parameter(Mandatory = $true)][string]$ExePath,
  [Parameter(Mandatory = $true)][int]$OldPid,
  [Parameter(Mandatory = $true)][string]$TargetVersion,
  [Parameter(Mandatory = $true)][string]$StatusPath,
  [switch]$Elevate,
  [switch]$FilesOnly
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

# One argument of a Windows command line, quoted so that it is split back
# exactly as given, whatever it holds.
function ConvertTo-Argument([string]$Text) {
  if ($Text -and $Text -notmatch '[\s"]') { return $Text }
  $quoted = '"'
  $slashes = 0
  foreach ($c in $Text.ToCharArray()) {
    if ($c -eq '\') { $slashes++; continue }
    if ($c -eq '"') { $quoted += ('\' * ($slashes * 2 + 1)) + '"' }
    else { $quoted += ('\' * $slashes) + $c }
    $slashes = 0
  }
  return $quoted + ('\' * ($slashes * 2)) + '"'
}

# This script again, with administrator rights, for the file steps only. It
# writes its own failure into the status record and ends with status 1.
function Invoke-ElevatedCopy {
  $arguments = @('-NoProfile', '-ExecutionPolicy', 'Bypass', '-File', $PSCommandPath,
    '-PackagePath', $PackagePath, '-InstallDir', $InstallDir, '-ExePath', $ExePath,
    '-OldPid', [string]$OldPid, '-TargetVersion', $TargetVersion, '-StatusPath', $StatusPath,
    '-FilesOnly') | ForEach-Object { ConvertTo-Argument $_ }
  $powershell = Join-Path $PSHOME 'powershell.exe'
  $copy = Start-Process -FilePath $powershell -ArgumentList $arguments -Verb RunAs -Wait -PassThru
  return $copy.ExitCode -eq 0
}

$stageDir = Join-Path $env:TEMP ('TavixLANControlStage-' + [guid]::NewGuid().ToString('N'))
$backupDir = Join-Path $env:TEMP ('TavixLANControlBackup-' + [guid]::NewGuid().ToString('N'))
$exitCode = 0

try {
  if (-not $FilesOnly) { Wait-OldHost }
  if ($Elevate) {
    # The elevated copy has told its failure already.
    if (Invoke-ElevatedCopy) { Start-NewVersion } else { $exitCode = 1 }
    return
  }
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
  if (-not $FilesOnly) { Start-NewVersion }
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
  $exitCode = 1
} finally {
  foreach ($folder in @($stageDir, $backupDir)) {
    try { Remove-Item -LiteralPath $folder -Recurse -Force -ErrorAction SilentlyContinue } catch { }
  }
  try { Remove-Item -LiteralPath $PackagePath -Force -ErrorAction SilentlyContinue } catch { }
}
exit $exitCode
