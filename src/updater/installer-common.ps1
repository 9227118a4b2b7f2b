# Parts shared by both installer scripts; the build puts this text into each
# of them at the marker line, so every written script stands alone. It uses
# the scripts' parameters TargetVersion, StatusPath, OldPid, ExePath and
# InstallDir.

function Write-UpdateStatus([string]$State, [string]$Message) {
  $record = [ordered]@{
    state   = $State
    version = $TargetVersion
    message = $Message
    time    = (Get-Date).ToString('s')
  }
  $json = $record | ConvertTo-Json -Compress
  $parent = [System.IO.Path]::GetDirectoryName($StatusPath)
  if ($parent -and -not [System.IO.Directory]::Exists($parent)) {
    [void][System.IO.Directory]::CreateDirectory($parent)
  }
  [System.IO.File]::WriteAllText($StatusPath, $json, (New-Object System.Text.UTF8Encoding($true)))
}

function Wait-OldHost {
  Write-UpdateStatus 'waiting' '正在等待旧版本退出'
  $deadline = (Get-Date).AddSeconds(90)
  while ((Get-Process -Id $OldPid -ErrorAction SilentlyContinue) -and ((Get-Date) -lt $deadline)) {
    Start-Sleep -Milliseconds 350
  }
  if (Get-Process -Id $OldPid -ErrorAction SilentlyContinue) {
    try { Stop-Process -Id $OldPid -Force -ErrorAction SilentlyContinue } catch { }
    Start-Sleep -Milliseconds 700
  }
}

function Start-NewVersion {
  Write-UpdateStatus 'success' '更新完成，正在重新启动'
  Start-Process -FilePath $ExePath -WorkingDirectory $InstallDir
  Start-Sleep -Seconds 2
}
