// The foundation's utility functions in one include: ignore rules and
// selective-sync filters, path helpers, file digests, file-system helpers,
// quota texts, zip archives and version comparison.
#pragma once

#include "foundation/base/Archive.h"
#include "foundation/base/FileDigest.h"
#include "foundation/base/FileUtils.h"
#include "foundation/base/PathSafety.h"
#include "foundation/base/PathUtils.h"
#include "foundation/base/QuotaFormat.h"
#include "foundation/base/SyncScope.h"
#include "foundation/base/VersionCompare.h"
