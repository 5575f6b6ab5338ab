#include "ui/panel/ControlPanelSource.h"

// The interface's meta-object is compiled here.
#include "moc_ControlPanelSource.cpp"
