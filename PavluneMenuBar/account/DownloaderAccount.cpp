#include "account/DownloaderAccount.h"

// The interface's meta-object lives here.
