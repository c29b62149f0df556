// The candidates: at most one offer per package id, chosen among what the
// package sources offer.

#include <list>
#include <string>

#include "device_config/targeting/DevicePackageConfiguration.h"
#include "foundation/system/VersionValues.h"
#include "logging/clogger/CLogger.h"
#include "packages/database/PackageDB.h"
#include "packages/sources/PackageSource.h"
#include "packages/sources/PackageSummary.h"

namespace packagedb {

namespace {

// Reduces what the package sources offer to one candidate per package id. CollectCandidates walks
// the sources, drops offers ruled out by the deleted packages, the vendor description or the
// device package configuration, and hands the rest to AddCandidate, which settles conflicts over
// an id. LoadPackageElement reads the result to skip losing offers, so the candidates must be
// collected before package elements are loaded; collecting also empties the package index.
constexpr const char* kComponent = "PackageDB";

// Gives the source's system version for the log lines, or an empty text when it cannot be
// formatted.
std::string OfferText(const PackageSource& source) {
  char text[64] = {};
  if (!FormatVersion(source.GetSystemVersion(), text, sizeof text)) text[0] = '\0';
  return text;
}

}  // namespace

void PackageDB::CollectCandidates() {
  candidates_.clear();
  backLevelDiscards_.clear();
  packages_.clear();
  matchedGroups_.clear();
  const DevicePackageConfiguration* configuration = packageConfiguration_.get();
  // The map runs in order of location, so between offers that no rule in AddCandidate separates,
  // the one from the location that sorts first stays.
  for (auto& [location, source] : sources_) {
    if (source->GetKind() == PackageSource::kRegistry) continue;
    std::list<PackageSummary> summaries;
    source->GetPackageSummaries(&summaries);
    const std::string sourceLocation = source->GetLocation() ? source->GetLocation() : "";
    const int type = source->GetSpecificationType();
    // One value for the whole source: the version checks below test this, not the version in each
    // summary.
    const uint64_t offered = source->GetSystemVersion();
    for (const PackageSummary& summary : summaries) {
      const char* id = summary.id.c_str();
      auto deleted = deletedPackages_.find(summary.id);
      // A deletion counts only for the location it was recorded with; the same id from another
      // source stays eligible.
      if (deleted != deletedPackages_.end() && deleted->second.location == sourceLocation) continue;
      if (type == 1 || type == 2) {
        if (!source->GetSpecificationFlag() && vendor_.IsLoaded() &&
            !vendor_.IsAppIncluded(hardwareId_, summary.id, offered)) {
          LOG_PRINT(kComponent, 20, "VENDOR::Discarding package \"%s\" (%s)", id, OfferText(*source).c_str());
          continue;
        }
        if (configuration && !configuration->isSystemVersionSupported(offered)) {
          LOG_PRINT(kComponent, 20,
                    "DEVICEPACKAGECONFIG::Discarding system package \"%s\" (%s). Package version not supported.", id,
                    OfferText(*source).c_str());
          continue;
        }
      }
      // A package with its own entry is judged by that entry alone. One without an entry is
      // dropped only if the configuration is of type 1 and the source is not.
      if (configuration) {
        const PackageConfiguration* policy = configuration->getPackageConfiguration(summary.id);
        if (policy) {
          if (policy->attribute == kPackageExcluded) {
            LOG_PRINT(kComponent, 20, "DEVICEPACKAGECONFIG::Discarding package \"%s\" (%s).  Package excluded.", id,
                      OfferText(*source).c_str());
            continue;
          }
          if (!policy->isVersionSupported(offered)) {
            LOG_PRINT(kComponent, 20,
                      "DEVICEPACKAGECONFIG::Discarding package \"%s\" (%s). Package version not supported.", id,
                      OfferText(*source).c_str());
            continue;
          }
        } else if (configuration->getType() == 1 && type != 1) {
          LOG_PRINT(kComponent, 20, "DEVICEPACKAGECONFIG::Discarding package \"%s\" (%s). Package not supported.",
                    id, OfferText(*source).c_str());
          continue;
        }
      }
      PackageCandidate candidate(summary, sourceLocation);
      AddCandidate(id, &candidate);
    }
  }
}

void PackageDB::AddCandidate(const char* id, const PackageCandidate* candidate) {
  if (!id || !*id || !candidate) return;
  // One walk of the tree: the offer is copied only when the id is new.
  const auto [stored, added] = candidates_.try_emplace(id, *candidate);
  if (added) return;
  const PackageCandidate& existing = stored->second;
  // A candidate without a source (a registry package is filed under its
  // key, not under "Registry") counts as a normal offer of no provider.
  PackageSource* existingSource = FindPackageSource(existing.location.c_str());
  PackageSource* newSource = FindPackageSource(candidate->location.c_str());
  const int existingType = existingSource ? existingSource->GetSpecificationType() : 0;
  const int newType = newSource ? newSource->GetSpecificationType() : 0;

  bool newWins = false;
  // Applies when exactly one of the two sources is of type 1. With two of type 1, or none, the
  // configuration branch below decides.
  if (existingType != newType && (newType == 1 || existingType == 1)) {
    // Self-upgrade rule: the system bundle's offer wins unless it is
    // self-upgrade and the other carries a higher version.
    const PackageCandidate& winner = newType == 1 ? *candidate : existing;
    const PackageCandidate& other = newType == 1 ? existing : *candidate;
    newWins = newType == 1;
    const uint64_t winnerVersion = ParseVersion(winner.version.c_str());
    const uint64_t otherVersion = ParseVersion(other.version.c_str());
    if (winner.systemIndependent && winnerVersion != 0 && otherVersion != 0 && otherVersion > winnerVersion) {
      LOG_PRINT(kComponent, 20, "Package %s from \"%s\" is self-upgrade and has a lower version.", id,
                winner.location.c_str());
      newWins = !newWins;
    }
  } else if (packageConfiguration_ && newSource && packageConfiguration_->getPackageConfiguration(id) &&
             packageConfiguration_->containsSource(static_cast<uint32_t>(newSource->GetProviderId()))) {
    LOG_PRINT(kComponent, 20, "Package %s from \"%s\" is contained in configuration.", id,
              candidate->location.c_str());
    // The existing offer's provider is not looked at, so among several contained offers the last
    // one walked stays.
    newWins = true;
  }

  PackageSource* winnerSource = newWins ? newSource : existingSource;
  // Compares sources, not offers: a second offer from the same source never replaces the first,
  // and neither does one when both sources are unknown.
  if (winnerSource == existingSource) {
    LOG_PRINT(kComponent, 20, "Skip package %s from \"%s\" as it conflicts with a similar package in \"%s\".", id,
              candidate->location.c_str(), existing.location.c_str());
    return;
  }
  LOG_PRINT(kComponent, 20, "Replace package %s in \"%s\" with a similar but favourable package from \"%s\".", id,
            existing.location.c_str(), candidate->location.c_str());
  // existing refers to this same entry, so the log line above has to come before the assignment to
  // show the old location.
  stored->second = *candidate;
}

}  // namespace packagedb
