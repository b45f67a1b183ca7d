/*
 * Takes the window's Enter flag from an already parsed INI file.
 */
#include "WindowConfig.h"

#include "IniFile.h"

WindowFileSettings readWindowSettings(const IniFile &ini)
{
    WindowFileSettings settings;
    settings.enterChecks = ini.readInteger(u"Window", u"EnterChecks", 0) != 0;
    return settings;
}
