// The whole COM layer in one include: types and HRESULTs, BSTR with
// `_bstr_t` and `_com_error`, VARIANT with `_variant_t`, SAFEARRAY, the base
// interfaces with `_com_ptr_t`, and the runtime (apartments, class creation, OleRun).
#pragma once

#include "Platform/Bstr.h"
#include "Platform/ComInterfaces.h"
#include "Platform/ComPtr.h"
#include "Platform/ComRuntime.h"
#include "Platform/ComTypes.h"
#include "Platform/SafeArray.h"
#include "Platform/Variant.h"
