#pragma once
// One entry of a package source's offer, made before any package is built,
// and the database's choice per package id (the offer plus where it came
// from).

#include <string>

struct PackageSummary {
  std::string id;
  std::string name;
  std::string version;
  bool system = false;
  bool systemIndependent = false;
};

struct PackageCandidate : PackageSummary {
  PackageCandidate() = default;
  PackageCandidate(const PackageSummary& summary, std::string location)
      : PackageSummary(summary), location(std::move(location)) {}
  std::string location;
};
