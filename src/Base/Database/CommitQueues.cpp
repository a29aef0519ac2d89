// The queues are templates over the list type; this unit makes sure the
// header stands on its own and instantiates nothing.
#include "Base/Database/CommitQueues.h"
