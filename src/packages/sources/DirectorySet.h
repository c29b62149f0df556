#pragma once
// The folders in which the module files of one ".alx" level are looked
// for, each with the device conditions under which it applies.

#include <map>
#include <set>
#include <string>

#include "device_config/targeting/TargetDevice.h"
#include "xml/qorXML.h"

class DirectorySet {
 public:
  // Folder text to its condition attributes, in byte order of the text.
  using Items = std::map<std::string, AttributeMap>;

  // The own path is the folder made absolute.
  explicit DirectorySet(const std::string& folder);
  // A set of no folders with the own path of `level`, which saves making
  // the same folder absolute again for every level below.
  static DirectorySet SameFolder(const DirectorySet& level);

  // The folders; the own path alone when there are none. Answers the
  // set's size.
  int GetDirectories(std::set<std::string>* out) const;
  // Copies the attributes of a listed folder; otherwise leaves `out` as it
  // was. Answers the size of `out`.
  int GetDirectoryAttributes(const std::string& folder, AttributeMap* out) const;
  // Calls visit(folder, attributes) for each folder of GetDirectories, in
  // its order, with the attributes GetDirectoryAttributes gives, without
  // copying either.
  template <class Visit>
  void ForEachDirectory(Visit visit) const {
    if (directories_.empty()) {
      static const AttributeMap kNone;
      visit(ownPath_, kNone);
      return;
    }
    for (const auto& [folder, attributes] : directories_) visit(folder, attributes);
  }
  // The element's folders combined with the enclosing level's: absolute
  // ones as they are, relative ones below each enclosing folder with the
  // conditions merged; no items take the enclosing folders. A folder keeps
  // its first conditions. Answers the number of folders.
  int MergeDirectories(const TargetDevice* target, const Items& items, const DirectorySet& parent);
  // Reads the "directory" children of `element` that apply to the device
  // and merges them with the enclosing set; with `indexData` each folder
  // keeps its simplified match attributes.
  int Gather(const TargetDevice* target, qorXML::xmlElement* element, const DirectorySet& parent, bool indexData);

  const std::string& GetOwnPath() const { return ownPath_; }
  const Items& GetItems() const { return directories_; }

 private:
  DirectorySet() = default;

  std::string ownPath_;
  Items directories_;
};
