// Test hooks of the COM layer: live counts of the strings and arrays this
// copy of the layer has allocated and not yet freed, and injected failures of
// allocations and type conversions, so tests reach every error path.
//
// Counts and faults belong to one copy of the layer (each shared library that
// links it has its own); a string allocated by one copy and freed by another
// is taken off the count of the copy that allocated it.
#pragma once

namespace platform {

// BSTRs / SAFEARRAYs allocated by this copy and not yet freed.
long liveBstrCount();
long liveSafeArrayCount();

// Let `after` more allocations (BSTR, SAFEARRAY, their data) succeed, then
// fail the next `count` of them (count < 0: every one until cleared).
void injectComAllocationFailure(long after, long count = 1);
// The same for type conversions (VariantChangeType, UTF-8 to BSTR).
void injectComConversionFailure(long after, long count = 1);
// Switch both kinds of injected failure off.
void clearComFaults();

namespace com_detail {
// Called by the layer before each allocation / conversion: true when this one
// is to fail.
bool allocationFails();
bool conversionFails();
}  // namespace com_detail

}  // namespace platform
