# Sourced by the Windows trials: the user's proxy in the Wine prefix
# (WINEPREFIX) as Internet Options sets it, read by WinHTTP through
# ornika-proxy-lookup.exe beside the programs.
#   system_proxy 127.0.0.1:PORT   a fixed proxy server
#   system_proxy                  back to a direct connection
system_proxy() {
    local server=${1:-} key='HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings' blob
    # Version 0x46, a counter, flags (1: direct, 2: through the proxy), the
    # proxy's length and name, an empty bypass list and script address.
    blob=$(printf '%s' "$server" | od -An -tx1 | tr -d ' \n')
    blob=4600000000000000$( [ -n "$server" ] && echo 02 || echo 01 )000000$(printf '%02x000000' "${#server}")$blob
    blob=${blob}0000000000000000$(printf '0%.0s' $(seq 64))
    wine reg add "$key\\Connections" /v DefaultConnectionSettings /t REG_BINARY /d "$blob" /f >/dev/null
    wine reg add "$key" /v ProxyEnable /t REG_DWORD /d "$( [ -n "$server" ] && echo 1 || echo 0 )" /f >/dev/null
    wine reg add "$key" /v ProxyServer /t REG_SZ /d "$server" /f >/dev/null
}
