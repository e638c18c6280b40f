#pragma once
// The table of bramlet-flash's exit statuses (exit_status.h), as --help shows it.

#include "exit_status.h"

#include <QString>

QString ExitStatusHelp();
