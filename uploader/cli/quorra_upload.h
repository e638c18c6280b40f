#pragma once
// quorra-upload from its arguments to its exit status: the options, the settings of the base
// folder, the model, the port, and one upload (or, with --repeat, one after the other) through
// the window program's own upload procedure.

#include <QStringList>

int RunQuorraUpload(const QStringList& arguments);
