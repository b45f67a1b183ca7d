#pragma once

class QCoreApplication;

// Loads Qt's own Russian texts (network errors, standard buttons) when they
// are installed, so that everything the user reads is in Russian.
void installRussianQtTranslations(QCoreApplication &app);

// Hands the memory of a large reply back to the system once the reply is
// gone. glibc otherwise raises its threshold for doing so after the first
// big buffer and keeps tens of MiB for the rest of the run.
void returnLargeBuffersToSystem();
