// The sorted directory list and the general sorted table.
#include "fileops/directory_table.h"

#include <cstdlib>

DirectoryEntryInfo* AllocateEntryInfo(unsigned char*, unsigned char*) {
  return nullptr;
}
void FreeEntryInfo(DirectoryEntryInfo* e) {
  std::free(e);
}
void FreeDirectoryEntryList(DirectoryEntryList*) {}
int CompareEntries(DirectoryEntryInfo*, DirectoryEntryInfo*, int) {
  return 0;
}
void AddEntryToList(DirectoryEntryInfo*, QAV_REQUEST, char*, DirectoryEntryList*, int, int, char*) {
}
int AddSortedTableEntry(SortedTable**, int, void*, void**, unsigned int*) {
  return 1;
}
void* GetSortedTableEntry(SortedTable**) {
  return nullptr;
}
void ReleaseSortedTableEntry(SortedTable**) {}
