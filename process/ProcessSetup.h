#pragma once

class QCoreApplication;
class QString;

// What each of our programs sets up right after its application object:
// its name and version, Qt's own texts (network errors, standard buttons)
// in Russian when they are installed, and the allocator.
void setUpProcess(QCoreApplication &app, const QString &applicationName);
