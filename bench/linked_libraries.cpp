// The yardstick for ornika-track's start: a program that links the libraries
// ornika-track links (libcurl's tree named first, Qt Core, libxlsxwriter),
// makes its QCoreApplication and ends. What the loader and the libraries'
// own start cost before any work is done; the batch beside curl is measured
// against it too (scripts/bench).

#include <QCoreApplication>

#include <curl/curl.h>
#include <xlsxwriter.h>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Referenced, not called: the program needs both libraries, as ours does.
    volatile auto curlVersion = &curl_version;
    volatile auto workbookNew = &workbook_new;
    (void)curlVersion;
    (void)workbookNew;
    return 0;
}
