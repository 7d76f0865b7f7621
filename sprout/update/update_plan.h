// What an update of an app must do, decided from its remote list and what the check of every file
// found: which entries to fetch, which copies to drop first, which files make up the update.
// Decided off the frame thread (a list names up to a million files); entries are referred to by
// their index in the list, so the plan holds no path of its own.
#pragma once

#include <cstdint>
#include <vector>

#include "sprout/engine/core/export.h"
#include "sprout/update/file_list.h"

SPROUT_API_BEGIN

namespace sprout::update_support {

// What the check of entry i found, a byte an entry: its copy (name + "_") and its file are there,
// and the one hashed (the copy when there is one) has the digest the list gives.
enum FileFound : std::uint8_t { kCopyFound = 1, kFileFound = 2, kDigestMatches = 4 };

struct DownloadPlan {
  std::vector<std::uint32_t> fetch;        // to download, in list order
  std::vector<std::uint32_t> update;       // fetched or reused copies: the update, in list order
  std::vector<std::uint32_t> staleCopies;  // copies to delete before their download
};

DownloadPlan PlanDownloads(const FileList& entries, const std::vector<std::uint8_t>& found);

}  // namespace sprout::update_support

SPROUT_API_END
