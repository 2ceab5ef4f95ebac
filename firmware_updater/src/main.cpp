/*
 * Hands the arguments to the updater with its default services.
 */
#include "UpdaterMain.h"

int main(int argc, char** argv) { return TalvoQt::runFirmwareUpdater(argc, argv); }
