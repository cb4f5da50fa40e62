// The table of element names from which every request and reply scanner takes
// its tags. Code names an entry by its constant (kTagZepConsoleRequest), never
// by a literal text and never by a bare number.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "common/export.h"

// The 343 element names in their fixed order: the first run is alphabetical,
// later additions follow. Never reorder: the exported table is read by
// position. X(constant, text).
#define ZEP_XML_TAG_LIST(X)                                         \
  X(kTagAccessControl, "accessControl")                             \
  X(kTagAccessRights, "accessRights")                               \
  X(kTagAccessedTime, "accessedTime")                               \
  X(kTagActualLockCount, "actualLockCount")                         \
  X(kTagAddQuota, "addQuota")                                       \
  X(kTagAddTrustee, "addTrustee")                                   \
  X(kTagAdminLink, "adminLink")                                     \
  X(kTagAllAccessRights, "allAccessRights")                         \
  X(kTagAllStations, "allStations")                                 \
  X(kTagArchive, "archive")                                         \
  X(kTagArchivedTime, "archivedTime")                               \
  X(kTagArchiver, "archiver")                                       \
  X(kTagAttrArchive, "attrArchive")                                 \
  X(kTagAttributeInfo, "attributeInfo")                             \
  X(kTagAttributes, "attributes")                                   \
  X(kTagAuthenticationMethod, "authenticationMethod")               \
  X(kTagBasicInfo, "basicInfo")                                     \
  X(kTagBindFlag, "bindFlag")                                       \
  X(kTagBlockSize, "blockSize")                                     \
  X(kTagBroadcastMessage, "broadcastMessage")                       \
  X(kTagBrowse, "browse")                                           \
  X(kTagBytesRead, "bytesRead")                                     \
  X(kTagBytesWritten, "bytesWritten")                               \
  X(kTagClearConnection, "clearConnection")                         \
  X(kTagCloseConnectionLocksTag, "closeConnectionLocksTag")         \
  X(kTagClusterResource, "clusterResource")                         \
  X(kTagClustersPerVolume, "clustersPerVolume")                     \
  X(kTagCompressImmediatePurge, "compressImmediatePurge")           \
  X(kTagConnectionInformationTag, "connectionInformationTag")       \
  X(kTagConnectionSlotsAvailable, "connectionSlotsAvailable")       \
  X(kTagConnectionSlotsInUse, "connectionSlotsInUse")               \
  X(kTagConnectionTag, "connectionTag")                             \
  X(kTagConnectionType, "connectionType")                           \
  X(kTagCopyInhibit, "copyInhibit")                                 \
  X(kTagCount, "count")                                             \
  X(kTagCreate, "create")                                           \
  X(kTagCreatedTime, "createdTime")                                 \
  X(kTagCreateVolume, "createVolume")                               \
  X(kTagCreator, "creator")                                         \
  X(kTagDataStreamCompress, "dataStreamCompress")                   \
  X(kTagDataStreamInfo, "dataStreamInfo")                           \
  X(kTagDcBackgroundCloseCount, "dcBackgroundCloseCount")           \
  X(kTagDcCacheFiles, "dcCacheFiles")                               \
  X(kTagDcCachedSubdirs, "dcCachedSubdirs")                         \
  X(kTagDcEvictedFiles, "dcEvictedFiles")                           \
  X(kTagDcEvictedSubdirs, "dcEvictedSubdirs")                       \
  X(kTagDcGetEntryCount, "dcGetEntryCount")                         \
  X(kTagDcLazyCloseCount, "dcLazyCloseCount")                       \
  X(kTagDcLazyOpenCount, "dcLazyOpenCount")                         \
  X(kTagDcLockEntryCount, "dcLockEntryCount")                       \
  X(kTagDcNormalOpenCount, "dcNormalOpenCount")                     \
  X(kTagDcOverflowEntriesFound, "dcOverflowEntriesFound")           \
  X(kTagDcSecurityNodeCount, "dcSecurityNodeCount")                 \
  X(kTagDcTrusteeCount, "dcTrusteeCount")                           \
  X(kTagDeletedFiles, "deletedFiles")                               \
  X(kTagDeletedInfo, "deletedInfo")                                 \
  X(kTagDeletedTime, "deletedTime")                                 \
  X(kTagDeleteInhibit, "deleteInhibit")                             \
  X(kTagDeletorID, "deletorID")                                     \
  X(kTagDevice, "device")                                           \
  X(kTagDeviceID, "deviceID")                                       \
  X(kTagDeviceName, "deviceName")                                   \
  X(kTagDiagLevel, "diagLevel")                                     \
  X(kTagDiagnostics, "diagnostics")                                 \
  X(kTagDiagValue, "diagValue")                                     \
  X(kTagDirectoryEntries, "directoryEntries")                       \
  X(kTagDirectoryQuota, "directoryQuota")                           \
  X(kTagDisable, "disable")                                         \
  X(kTagDisableLogin, "disableLogin")                               \
  X(kTagDismountAll, "dismountAll")                                 \
  X(kTagDismountVolumes, "dismountVolumes")                         \
  X(kTagDoNotCompress, "doNotCompress")                             \
  X(kTagDn, "dn")                                                   \
  X(kTagDstParentFullPath, "dstParentFullPath")                     \
  X(kTagDstParentID, "dstParentID")                                 \
  X(kTagDstParentPath, "dstParentPath")                             \
  X(kTagEffectiveRights, "effectiveRights")                         \
  X(kTagEnable, "enable")                                           \
  X(kTagEnabledAttributes, "enabledAttributes")                     \
  X(kTagEnableLogin, "enableLogin")                                 \
  X(kTagEncrypted, "encrypted")                                     \
  X(kTagErase, "erase")                                             \
  X(kTagEvaluate, "evaluate")                                       \
  X(kTagFileClose, "fileClose")                                     \
  X(kTagFile, "file")                                               \
  X(kTagFileID, "fileID")                                           \
  X(kTagFileLockCount, "fileLockCount")                             \
  X(kTagFileName, "fileName")                                       \
  X(kTagFileReply, "fileReply")                                     \
  X(kTagFileRequest, "fileRequest")                                 \
  X(kTagFileScan, "fileScan")                                       \
  X(kTagFilter, "filter")                                           \
  X(kTagFlushVolumes, "flushVolumes")                               \
  X(kTagFreeableSize, "freeableSize")                               \
  X(kTagFreeBytes, "freeBytes")                                     \
  X(kTagFreeClusters, "freeClusters")                               \
  X(kTagFullyRestricted, "fullyRestricted")                         \
  X(kTagGetAllEffectiveRights, "getAllEffectiveRights")             \
  X(kTagGetFileInfo, "getFileInfo")                                 \
  X(kTagGetPoolInfo, "getPoolInfo")                                 \
  X(kTagGetVolumeInfo, "getVolumeInfo")                             \
  X(kTagGrant, "grant")                                             \
  X(kTagHidden, "hidden")                                           \
  X(kTagId, "id")                                                   \
  X(kTagIdInfo, "idInfo")                                           \
  X(kTagInheritedRightsFilter, "inheritedRightsFilter")             \
  X(kTagIterationInfo, "iterationInfo")                             \
  X(kTagLabel, "label")                                             \
  X(kTagLastModifiedDateAndTime, "lastModifiedDateAndTime")         \
  X(kTagLevelDebug, "levelDebug")                                   \
  X(kTagLevelDump, "levelDump")                                     \
  X(kTagLevelError, "levelError")                                   \
  X(kTagLevelEverything, "levelEverything")                         \
  X(kTagLevelInfo, "levelInfo")                                     \
  X(kTagLevelNothing, "levelNothing")                               \
  X(kTagLevelWarning, "levelWarning")                               \
  X(kTagLibqav2zepReplyTag, "libqav2zepReplyTag")                   \
  X(kTagLibqav2zepRequestTag, "libqav2zepRequestTag")               \
  X(kTagLicensedConnectionCount, "licensedConnectionCount")         \
  X(kTagLicensedState, "licensedState")                             \
  X(kTagLink, "link")                                               \
  X(kTagLinuxRequest, "linuxRequest")                               \
  X(kTagLinuxReply, "linuxReply")                                   \
  X(kTagListConnections, "listConnections")                         \
  X(kTagListFileLocksByFile, "listFileLocksByFile")                 \
  X(kTagListOpenFilesByConnection, "listOpenFilesByConnection")     \
  X(kTagListPools, "listPools")                                     \
  X(kTagListVolumes, "listVolumes")                                 \
  X(kTagLogAllowed, "logAllowed")                                   \
  X(kTagLogicalEOF, "logicalEOF")                                   \
  X(kTagLoginIdentity, "loginIdentity")                             \
  X(kTagLoginState, "loginState")                                   \
  X(kTagLoginTime, "loginTime")                                     \
  X(kTagLogger, "logger")                                           \
  X(kTagLssType, "lssType")                                         \
  X(kTagMaximumConnectionSlots, "maximumConnectionSlots")           \
  X(kTagMaxItems, "maxItems")                                       \
  X(kTagMessage, "message")                                         \
  X(kTagMetaDataModifiedTime, "metaDataModifiedTime")               \
  X(kTagMetaDataModifier, "metaDataModifier")                       \
  X(kTagMfa, "mfa")                                                 \
  X(kTagModifiedTime, "modifiedTime")                               \
  X(kTagModifier, "modifier")                                       \
  X(kTagModify, "modify")                                           \
  X(kTagModifyInheritedRightsFilter, "modifyInheritedRightsFilter") \
  X(kTagModifyVolume, "modifyVolume")                               \
  X(kTagMoreFlag, "moreFlag")                                       \
  X(kTagMountAll, "mountAll")                                       \
  X(kTagMountFailureCode, "mountFailureCode")                       \
  X(kTagMountPoint, "mountPoint")                                   \
  X(kTagMountPointRename, "mountPointRename")                       \
  X(kTagMountPointType, "mountPointType")                           \
  X(kTagMountVolumes, "mountVolumes")                               \
  X(kTagName, "name")                                               \
  X(kTagNameSpace, "nameSpace")                                     \
  X(kTagNameSpaces, "nameSpaces")                                   \
  X(kTagNameSpaceInfo, "nameSpaceInfo")                             \
  X(kTagZepAllowUncryptedPasswords, "zepAllowUncryptedPasswords")   \
  X(kTagZepBoundaryCheck, "zepBoundaryCheck")                       \
  X(kTagZepConsoleRequest, "zepConsoleRequest")                     \
  X(kTagZepConsoleReply, "zepConsoleReply")                         \
  X(kTagZepDuplicateReplies, "zepDuplicateReplies")                 \
  X(kTagZepFileCommit, "zepFileCommit")                             \
  X(kTagZepFileHandle, "zepFileHandle")                             \
  X(kTagZepLocalLoginInfo, "zepLocalLoginInfo")                     \
  X(kTagZepMixedModePath, "zepMixedModePath")                       \
  X(kTagZepOSLanguageID, "zepOSLanguageID")                         \
  X(kTagZepRequests, "zepRequests")                                 \
  X(kTagZepServerFileServerVersion, "zepServerFileServerVersion")   \
  X(kTagZepServerName, "zepServerName")                             \
  X(kTagZepServerProductVersion, "zepServerProductVersion")         \
  X(kTagZepServerVersion, "zepServerVersion")                       \
  X(kTagLumPoolGUID, "lumPoolGUID")                                 \
  X(kTagLumPoolName, "lumPoolName")                                 \
  X(kTagLumVolumeGUID, "lumVolumeGUID")                             \
  X(kTagLumVolumeName, "lumVolumeName")                             \
  X(kTagNetworkAddress, "networkAddress")                           \
  X(kTagNextScanSequence, "nextScanSequence")                       \
  X(kTagNonFreeableSize, "nonFreeableSize")                         \
  X(kTagNoQuota, "noQuota")                                         \
  X(kTagNoStreamCompress, "noStreamCompress")                       \
  X(kTagNoSuballoc, "noSuballoc")                                   \
  X(kTagNotLoggedInCount, "notLoggedInCount")                       \
  X(kTagNotVirtual, "notVirtual")                                   \
  X(kTagRukRequest, "rukRequest")                                   \
  X(kTagRukReply, "rukReply")                                       \
  X(kTagNumberOfMountedVolumes, "numberOfMountedVolumes")           \
  X(kTagNumberOfOpenFiles, "numberOfOpenFiles")                     \
  X(kTagOffset, "offset")                                           \
  X(kTagOpenFiles, "openFiles")                                     \
  X(kTagOpenFilesCount, "openFilesCount")                           \
  X(kTagOptions, "options")                                         \
  X(kTagOwner, "owner")                                             \
  X(kTagQuota, "quota")                                             \
  X(kTagQuotaAmount, "quotaAmount")                                 \
  X(kTagQuotaInfo, "quotaInfo")                                     \
  X(kTagPacketsAccepted, "packetsAccepted")                         \
  X(kTagPacketsDumped, "packetsDumped")                             \
  X(kTagParentFullPath, "parentFullPath")                           \
  X(kTagParentID, "parentID")                                       \
  X(kTagParentPath, "parentPath")                                   \
  X(kTagParm, "parm")                                               \
  X(kTagPath, "path")                                               \
  X(kTagPeakConnectionSlots, "peakConnectionSlots")                 \
  X(kTagPeakLicenseCount, "peakLicenseCount")                       \
  X(kTagPhysicalEOF, "physicalEOF")                                 \
  X(kTagPool, "pool")                                               \
  X(kTagPoolGUID, "poolGUID")                                       \
  X(kTagPoolID, "poolID")                                           \
  X(kTagPoolIDToName, "poolIDToName")                               \
  X(kTagPoolInfo, "poolInfo")                                       \
  X(kTagPoolName, "poolName")                                       \
  X(kTagPoolSimpleInfo, "poolSimpleInfo")                           \
  X(kTagPoolState, "poolState")                                     \
  X(kTagPrimary, "primary")                                         \
  X(kTagPrivileges, "privileges")                                   \
  X(kTagPurgeDeletedFile, "purgeDeletedFile")                       \
  X(kTagPurgeVolume, "purgeVolume")                                 \
  X(kTagRead, "read")                                               \
  X(kTagReadOnly, "readOnly")                                       \
  X(kTagReadonly, "readonly")                                       \
  X(kTagRemoteDataAccess, "remoteDataAccess")                       \
  X(kTagRemoteDataInhibit, "remoteDataInhibit")                     \
  X(kTagRemoveTrustee, "removeTrustee")                             \
  X(kTagRemoveVolume, "removeVolume")                               \
  X(kTagRenameInhibit, "renameInhibit")                             \
  X(kTagResetAll, "resetAll")                                       \
  X(kTagResource, "resource")                                       \
  X(kTagResult, "result")                                           \
  X(kTagRevoke, "revoke")                                           \
  X(kTagRights, "rights")                                           \
  X(kTagRightsInfo, "rightsInfo")                                   \
  X(kTagSalvageInfo, "salvageInfo")                                 \
  X(kTagSalvage, "salvage")                                         \
  X(kTagSalvageDeletedFile, "salvageDeletedFile")                   \
  X(kTagScanSalvageableFiles, "scanSalvageableFiles")               \
  X(kTagScanSequence, "scanSequence")                               \
  X(kTagSecEqualsCount, "secEqualsCount")                           \
  X(kTagSectorSize, "sectorSize")                                   \
  X(kTagSectorPerCluster, "sectorPerCluster")                       \
  X(kTagSecure, "secure")                                           \
  X(kTagSecurityEquals, "securityEquals")                           \
  X(kTagSegment, "segment")                                         \
  X(kTagSegmentID, "segmentID")                                     \
  X(kTagSegmentInfo, "segmentInfo")                                 \
  X(kTagSegmentName, "segmentName")                                 \
  X(kTagSendToConnection, "sendToConnection")                       \
  X(kTagServer, "server")                                           \
  X(kTagServerConfig, "serverConfig")                               \
  X(kTagServerConnInfo, "serverConnInfo")                           \
  X(kTagServerStatistics, "serverStatistics")                       \
  X(kTagServerUpTime, "serverUpTime")                               \
  X(kTagSet, "set")                                                 \
  X(kTagShadow, "shadow")                                           \
  X(kTagShareable, "shareable")                                     \
  X(kTagShared, "shared")                                           \
  X(kTagShift, "shift")                                             \
  X(kTagSigningLevel, "signingLevel")                               \
  X(kTagSize, "size")                                               \
  X(kTagSpaceUsed, "spaceUsed")                                     \
  X(kTagStandardInfo, "standardInfo")                               \
  X(kTagStartIndex, "startIndex")                                   \
  X(kTagStation, "station")                                         \
  X(kTagStationList, "stationList")                                 \
  X(kTagStationNumberTag, "stationNumberTag")                       \
  X(kTagExceptionNumberTag, "exceptionNumberTag")                   \
  X(kTagStationNumberCount, "stationNumberCount")                   \
  X(kTagStatus, "status")                                           \
  X(kTagStatusFlags, "statusFlags")                                 \
  X(kTagStorage, "storage")                                         \
  X(kTagString, "string")                                           \
  X(kTagSubdirectory, "subdirectory")                               \
  X(kTagSupervisor, "supervisor")                                   \
  X(kTagSystem, "system")                                           \
  X(kTagTaskNuber, "taskNuber")                                     \
  X(kTagTimeInfo, "timeInfo")                                       \
  X(kTagTotalBytes, "totalBytes")                                   \
  X(kTagTotalDataSize, "totalDataSize")                             \
  X(kTagTotalFiles, "totalFiles")                                   \
  X(kTagTransaction, "transaction")                                 \
  X(kTagTrustee, "trustee")                                         \
  X(kTagTrusteeInfo, "trusteeInfo")                                 \
  X(kTagTrusteeList, "trusteeList")                                 \
  X(kTagType, "type")                                               \
  X(kTagTypeOfInfo, "typeOfInfo")                                   \
  X(kTagUnusedDirectoryEntries, "unusedDirectoryEntries")           \
  X(kTagUsedAmount, "usedAmount")                                   \
  X(kTagUsedSize, "usedSize")                                       \
  X(kTagUser, "user")                                               \
  X(kTagUserID, "userID")                                           \
  X(kTagUserIDToName, "userIDToName")                               \
  X(kTagUserList, "userList")                                       \
  X(kTagUserName, "userName")                                       \
  X(kTagUserSpaceRestriction, "userSpaceRestriction")               \
  X(kTagUserSpaceRestrictions, "userSpaceRestrictions")             \
  X(kTagUtc, "utc")                                                 \
  X(kTagValue, "value")                                             \
  X(kTagVersionTag, "versionTag")                                   \
  X(kTagVolatile, "volatile")                                       \
  X(kTagVolume, "volume")                                           \
  X(kTagVolumeIDToName, "volumeIDToName")                           \
  X(kTagVolumeID, "volumeID")                                       \
  X(kTagVolumeIDFileIDToPath, "volumeIDFileIDToPath")               \
  X(kTagVolumeInformation, "volumeInformation")                     \
  X(kTagVolumeGUID, "volumeGUID")                                   \
  X(kTagVolumeName, "volumeName")                                   \
  X(kTagVolumeNumber, "volumeNumber")                               \
  X(kTagVolumeQuota, "volumeQuota")                                 \
  X(kTagVolumeState, "volumeState")                                 \
  X(kTagVolumeType, "volumeType")                                   \
  X(kTagWrite, "write")                                             \
  X(kTagNameForm, "nameForm")                                       \
  X(kTagUidNameForm, "uidNameForm")                                 \
  X(kTagLocalIDNameForm, "localIDNameForm")                         \
  X(kTagDistNameForm, "distNameForm")                               \
  X(kTagThreads, "threads")                                         \
  X(kTagCurrAsyncLumarThreads, "currAsyncLumarThreads")             \
  X(kTagMaxAsyncLumarThreads, "maxAsyncLumarThreads")               \
  X(kTagPeakAsyncLumarThreads, "peakAsyncLumarThreads")             \
  X(kTagCurrQueuedLumarRequests, "currQueuedLumarRequests")         \
  X(kTagPeakQueuedLumarRequests, "peakQueuedLumarRequests")         \
  X(kTagActiveSSGThreads, "activeSSGThreads")                       \
  X(kTagAddlSSGThreads, "addlSSGThreads")                           \
  X(kTagTotalZEPStreams, "totalZEPStreams")                         \
  X(kTagAverageSSGThreadLoad, "averageSSGThreadLoad")               \
  X(kTagPeakSSGThreads, "peakSSGThreads")                           \
  X(kTagPeakZEPStreams, "peakZEPStreams")                           \
  X(kTagPeakAverageSSGThreadLoad, "peakAverageSSGThreadLoad")       \
  X(kTagCreateShadowEntry, "createShadowEntry")                     \
  X(kTagAdID, "adID")                                               \
  X(kTagPurgeableBlocks, "purgeableBlocks")                         \
  X(kTagNotYetPurgeableBlocks, "notYetPurgeableBlocks")             \
  X(kTagShadowFlags, "shadowFlags")                                 \
  X(kTagSecurity, "security")                                       \
  X(kTagSecurityReply, "securityReply")                             \
  X(kTagSecurityCmd, "securityCmd")                                 \
  X(kTagSecurityOpt, "securityOpt")                                 \
  X(kTagSecurityOpt2, "securityOpt2")                               \
  X(kTagSecurityOpt3, "securityOpt3")                               \
  X(kTagSecurityOpt4, "securityOpt4")                               \
  X(kTagSecurityOpt5, "securityOpt5")                               \
  X(kTagGetTessalVolumePair, "getTessalVolumePair")                 \
  X(kTagAll, "all")

// Number of entries in both the exported array and the enum. The static_assert below stops the
// build when the list macro's entry count and this constant differ, so adding or removing an entry
// in ZEP_XML_TAG_LIST needs a matching change here. The array declaration uses it as its bound: a
// definition with more initializers fails to compile, and one with fewer would zero-fill the
// trailing pointers if that assert did not catch it first.
inline constexpr std::size_t kXmlTagTableSize = 343;

// The exported table (C linkage), one NUL-terminated name per entry.
extern "C" {
// Declared with C linkage so C translation units can read it by the same positions as the enum
// below. Both each pointer and the characters it points to are const. The definition in
// xml_writer.cc expands the same list, so tags[i] holds the text of the i-th entry; for example
// tags[0] points to "accessControl". Reads go through this runtime symbol, so it cannot appear in
// constant expressions; kTagNames covers that use.
ZEP_EXPORT extern const char* const tags[kXmlTagTableSize];
}

namespace zep::xml {

// Unscoped, with int as the underlying type, so each constant converts to an int or an array index
// without a cast and is visible throughout zep::xml. Values are assigned from 0 in list order:
// kTagAccessControl is 0, kTagAccessRights is 1, and so on up to kTagAll at 342. kTagTableEnd
// comes after the expansion, so it takes the next value and equals the entry count, 343. It is a
// bound, not a valid tag.
enum TagIndex : int {
// Keeps only the constant of each X(constant, text) pair, followed by a comma. The text argument
// is dropped here and is used by the other expansions.
#define ZEP_XML_TAG_INDEX(id, text) id,
  // Each expanded entry ends in a comma, so kTagTableEnd must stay directly after the expansion.
  // Any enumerator inserted between them would be counted as an extra entry, push kTagTableEnd to
  // 344 and trip the size assert below.
  ZEP_XML_TAG_LIST(ZEP_XML_TAG_INDEX)
#undef ZEP_XML_TAG_INDEX
      kTagTableEnd
};

// The same names for compile-time use.
inline constexpr std::array<std::string_view, kTagTableEnd> kTagNames = {
#define ZEP_XML_TAG_TEXT(id, text) std::string_view(text),
    ZEP_XML_TAG_LIST(ZEP_XML_TAG_TEXT)
#undef ZEP_XML_TAG_TEXT
};

// Ties the enum's count to the exported array's bound. kTagNames is sized by kTagTableEnd, so the
// enum, the constexpr names and the exported array stay in step or the build stops. One new name
// therefore means editing both the list and kXmlTagTableSize.
static_assert(kTagTableEnd == kXmlTagTableSize, "the element-name table holds 343 names");
// These spot checks confirm that constant and text still pair up. The first list entry must sit at
// position 0 with the text "accessControl". A mismatched pair elsewhere shows up only where a
// check like these names it.
static_assert(kTagNames[kTagAccessControl] == "accessControl");
// zepConsoleRequest and zepConsoleReply are adjacent in the list, so an edit that swaps their
// texts is easy to miss. This check and the next one pin both pairings.
static_assert(kTagNames[kTagZepConsoleRequest] == "zepConsoleRequest");
static_assert(kTagNames[kTagZepConsoleReply] == "zepConsoleReply");
static_assert(kTagNames[kTagResult] == "result");
// kTagCount and kTagOpenFilesCount are separate entries whose texts share the ending "Count". Each
// constant must map to its own text, which these two checks confirm.
static_assert(kTagNames[kTagCount] == "count");
static_assert(kTagNames[kTagOpenFilesCount] == "openFilesCount");
// readOnly and readonly are separate entries that differ only in letter case. XML element names
// are case-sensitive, so the two cannot be merged. This check keeps each constant on its own
// spelling.
static_assert(kTagNames[kTagReadOnly] == "readOnly" && kTagNames[kTagReadonly] == "readonly");
// Fixes kTagExceptionNumberTag directly after kTagStationNumberTag, so one value can be derived
// from the other by adding 1. Inserting or moving an entry between them stops the build.
static_assert(kTagStationNumberTag + 1 == kTagExceptionNumberTag);
// kTagAll must be the final entry, at 342. Although later additions follow the alphabetical run, a
// new name must still go before the kTagAll line; appending after it fails here.
static_assert(kTagNames[kTagAll] == "all" && kTagAll == kTagTableEnd - 1);

// The NUL-terminated name of an entry (the exported table's own pointer).
inline const char* Tag(TagIndex index) {
  // Reads the exported array at run time, so the result is the same NUL-terminated pointer C
  // callers see through tags. There is no range check: index must lie in 0..kTagTableEnd-1, and
  // kTagTableEnd itself, or any other int cast to TagIndex, reads outside the array. Example:
  // Tag(kTagParm) yields "parm", which WriteParmEntry uses as the wrapper element.
  return tags[index];
}
// Reads kTagNames instead of the exported array, so it can be used in constant expressions and
// static_asserts. The view's size excludes any terminator; for example TagView(kTagDn).size() is
// 2. The same range rule as Tag applies, and in a context that requires a constant, an
// out-of-range index fails to compile.
inline constexpr std::string_view TagView(TagIndex index) {
  // The view refers to a string literal, which has static storage, so it stays valid for the whole
  // program.
  return kTagNames[index];
}

}  // namespace zep::xml
