#pragma once

class IniFile;

// What config.ini says about the window, section [Window].
struct WindowFileSettings
{
    // EnterChecks, an integer flag read as [Proxy] Enable is (any non-zero
    // number is on, a word is off): Enter in the identifier field checks,
    // for a barcode scanner at a counter. Off, Enter does nothing there.
    bool enterChecks = false;

    friend bool operator==(const WindowFileSettings &, const WindowFileSettings &) = default;
};

[[nodiscard]] WindowFileSettings readWindowSettings(const IniFile &ini);
