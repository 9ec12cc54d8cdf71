// The adapter library's answer to a missed parameter key (see JsonKeyCheck.h):
// the component function that armed the check reads the error afterwards.
#include "TolvanestUtil/JsonKeyCheck.h"

std::atomic<int32_t> jsonKeyError{0};

void recordMissingJsonKey() { jsonKeyError.store(kJsonKeyNotFound); }
