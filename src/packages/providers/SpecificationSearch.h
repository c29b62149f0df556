#pragma once
// Finding "specification.pkg" files in a provider's source location and in
// its folder of the package cache. Each returns the number of entries in
// the output set, or -1 when the location cannot be reached.

#include <set>
#include <string>

inline constexpr char kSpecificationFileName[] = "specification.pkg";
inline constexpr char kCacheInfoFileName[] = "cache.info";

// A folder holding the file gives that file alone; otherwise its
// sub-folders are searched, in sorted order.
int findSpecificationFiles(const std::string& folder, std::set<std::string>* files);
// Each sub-path (or the location itself without any); an unreachable
// sub-path is logged and skipped.
int findSourceSpecificationFiles(const std::string& location, const std::set<std::string>& subPaths,
                                 std::set<std::string>* files);
// With sub-paths, only the cached packages whose "cache.info" names one of
// them (compared without regard to case or one trailing separator).
int findCachedSpecificationFiles(const std::string& cacheFolder, const std::set<std::string>& subPaths,
                                 std::set<std::string>* files);
