#pragma once

class QCoreApplication;

// Loads Qt's own Russian texts (network errors, standard buttons) when they
// are installed, so that everything the user reads is in Russian.
void installRussianQtTranslations(QCoreApplication &app);
