/*
 * Gives the two list caches their on-disk shape: a struct for each JSON file, the json_record
 * overload that maps its fields, and thin wrappers that tie a struct to its file name in the data
 * folder. The domains themselves are kept apart as plain text, so AdblockMeta says only how old
 * that text is and which tag it came with.
 */
#pragma once
// The files of the two downloadable lists: adblock.json (when the ad-block list was last
// fetched, and its tag) and routing_list.json (the home country's routing list).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "store/json_files.h"
#include "tw/json/record.h"
#include "tw_api/records/routing.h"

namespace tarnwell::store {

inline constexpr const char* kAdblockMetaFile = "adblock.json";
inline constexpr const char* kAdblockDomainsFile = "adblock-domains.txt";
inline constexpr const char* kRoutingListFile = "routing_list.json";

struct AdblockMeta {
  // None when the list came without a tag; the next download then has no tag to send.
  std::optional<std::string> etag;
  std::uint64_t fetched_at = 0;  // Unix seconds
  bool operator==(const AdblockMeta&) const = default;
};

// An empty rules vector is a valid record: it remembers that the slug has no list, so an unforced
// refresh does not ask again until the record is stale.
struct RoutingListCache {
  std::string slug;
  std::uint64_t fetched_at = 0;  // Unix seconds
  std::vector<tw_api::RoutingRule> rules;
  bool operator==(const RoutingListCache&) const = default;
};

// Only fetched_at is required, since a list may have no tag.
inline auto json_record(tw::json::tag<AdblockMeta>) {
  using tw::json::field;
  return tw::json::record<AdblockMeta>("AdblockMeta", field("etag", &AdblockMeta::etag),
                                       field("fetched_at", &AdblockMeta::fetched_at).required());
}

inline auto json_record(tw::json::tag<RoutingListCache>) {
  using tw::json::field;
  return tw::json::record<RoutingListCache>("RoutingListCache", field("slug", &RoutingListCache::slug).required(),
                                            field("fetched_at", &RoutingListCache::fetched_at).required(),
                                            field("rules", &RoutingListCache::rules).required());
}

inline std::optional<AdblockMeta> read_adblock_meta(const std::filesystem::path& dir) {
  return read_json<AdblockMeta>(dir, kAdblockMetaFile);
}
inline void write_adblock_meta(const std::filesystem::path& dir, const AdblockMeta& meta) {
  write_json(dir, kAdblockMetaFile, meta);
}
inline std::optional<RoutingListCache> read_routing_list_cache(const std::filesystem::path& dir) {
  return read_json<RoutingListCache>(dir, kRoutingListFile);
}

}  // namespace tarnwell::store
