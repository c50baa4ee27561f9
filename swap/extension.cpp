// The firmware extension's configuration record. The extension fills it at module start; the
// module reads only its first word and one of the two fields that hold the UMD mode.
#include "swap/swap.h"

struct ExtensionConfig ExtensionConfig;
