/*
 * Assembles an UpdatePackage whose pointers lead into the PackageView that holds it. The
 * constructor takes over the tables, fills the one-row arrays and pointer lists from them, and
 * builds the package last. The result is therefore valid only as long as the view lives and its
 * tables stay unchanged.
 */
#include "package_view.h"

namespace {

// The pointers borrow from texts, so the caller must pass strings that outlive the result and are
// not modified.
std::vector<const char*> Pointers(const std::vector<std::string>& texts) {
    std::vector<const char*> pointers;
    for (const std::string& text : texts) pointers.push_back(text.c_str());
    return pointers;
}

}  // namespace

// Pointers are taken from the member and not from the parameter, since moving a short string can
// change where its characters lie.
PackageView::PackageView(PackageTables tables) : tables_(std::move(tables)) {
    targetNames_[0] = tables_.targetName.c_str();
    checksumsAfter_[0] = tables_.after.checksum;
    checksumsBefore_[0] = tables_.before.checksum;
    sizesAfter_[0] = static_cast<uint32_t>(tables_.after.size);
    sizesBefore_[0] = static_cast<uint32_t>(tables_.before.size);
    crcsAfter_[0] = tables_.after.crc32;
    crcsBefore_[0] = tables_.before.crc32;
    for (const PackageTables::Record& record : tables_.records)
        records_.push_back(RecordEntry{record.id, record.directory.c_str(), static_cast<uint32_t>(record.contents.size),
                                       record.contents.crc32});
    folders_ = Pointers(tables_.folders);
    droppedFiles_ = Pointers(tables_.droppedFiles);
    // Built after the last push_back, because a growing vector moves its elements. The leading 1
    // matches the one-element arrays, and an empty folder or dropped list becomes a count of 0
    // with a null pointer.
    package_ = UpdatePackage{1,
                             targetNames_,
                             checksumsAfter_,
                             checksumsBefore_,
                             sizesAfter_,
                             sizesBefore_,
                             crcsAfter_,
                             crcsBefore_,
                             records_.size(),
                             records_.data(),
                             folders_.size(),
                             folders_.empty() ? nullptr : folders_.data(),
                             droppedFiles_.size(),
                             droppedFiles_.empty() ? nullptr : droppedFiles_.data(),
                             tables_.readmeName.c_str(),
                             tables_.versionFrom.c_str(),
                             tables_.versionTo.c_str()};
}
