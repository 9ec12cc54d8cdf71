// The service's and the monitor's answer to a missed parameter key (see
// JsonKeyCheck.h): the lookup's warning says it all; there is no error to keep.
#include "TolvanestUtil/JsonKeyCheck.h"

void recordMissingJsonKey() {}
