// A stand-in for tavramn with a version-3 table: it takes ANSI names, and it
// has no seek and no remove entry. Streams are byte vectors by name; the last
// name, base, kind, signature and flags that create or open received are kept
// for the probe to look at.
#include <tav/tavbase.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// Create and open tie a fresh number to a stream name and a position; read and write go from that
// number to the name and from there to the bytes. Contents live apart from handles, so a stream
// that was closed can be opened again by name. The exported getters let the probe, in the same
// process, compare what arrived here with what it gave the driver.
struct Open {
  std::string name;
  size_t position = 0;
};

std::map<std::string, std::vector<unsigned char>> streams;
std::map<int32_t, Open> handles;
// Counts up only, so the number of a closed handle is not handed out again and finds no entry.
int32_t nextHandle = 100;
std::string lastName;
TavBase lastBase = 0;
int32_t lastKind = 0;
int32_t lastSignature = 0;
uint32_t lastFlags = 0;

// Runs before the lookup in OpenEntry, so a refused open is recorded too. Both callers then use
// the copy in lastName as the map key.
void Note(const void* name, int32_t kind, int32_t signature, TavBase base, uint32_t flags) {
  lastName = static_cast<const char*>(name);
  lastKind = kind;
  lastSignature = signature;
  lastBase = base;
  lastFlags = flags;
}

int32_t TAV_CALL Create(const void* name, int32_t kind, int32_t signature, TavBase base,
                        uint32_t flags) {
  Note(name, kind, signature, base, flags);
  streams[lastName].clear();
  handles[nextHandle] = Open{lastName, 0};
  return nextHandle++;
}

int32_t TAV_CALL OpenEntry(const void* name, int32_t kind, int32_t signature, TavBase base,
                           uint32_t flags) {
  Note(name, kind, signature, base, flags);
  if (streams.count(lastName) == 0) return TAV_E_NOT_FOUND;
  handles[nextHandle] = Open{lastName, 0};
  return nextHandle++;
}

int32_t TAV_CALL Close(int32_t handle) { return handles.erase(handle) ? 0 : TAV_E_INVALID_HANDLE; }

int32_t TAV_CALL Write(int32_t handle, const void* buffer, int32_t count) {
  auto open = handles.find(handle);
  if (open == handles.end()) return TAV_E_INVALID_HANDLE;
  auto& bytes = streams[open->second.name];
  const auto* data = static_cast<const unsigned char*>(buffer);
  // Cutting at the position first makes the end of each write the end of the stream: 10 bytes,
  // position 3 and a write of 2 leave 5.
  bytes.resize(open->second.position);
  bytes.insert(bytes.end(), data, data + count);
  open->second.position += static_cast<size_t>(count);
  return 0;
}

int32_t TAV_CALL Read(int32_t handle, void* buffer, int32_t count) {
  auto open = handles.find(handle);
  if (open == handles.end()) return TAV_E_INVALID_HANDLE;
  const auto& bytes = streams[open->second.name];
  size_t left = bytes.size() - open->second.position;
  // With 3 bytes left and 8 asked for, 3 are copied and returned; at the end the result is 0.
  size_t got = left < static_cast<size_t>(count) ? left : static_cast<size_t>(count);
  std::memcpy(buffer, bytes.data() + open->second.position, got);
  open->second.position += got;
  return static_cast<int32_t>(got);
}

IoFns MakeTable() {
  // Entries not set below stay null, seek and remove among them.
  IoFns table{};
  table.version = 3;
  table.create = Create;
  table.open = OpenEntry;
  table.close = Close;
  table.write = Write;
  table.read = Read;
  return table;
}

const IoFns kTable = MakeTable();

}  // namespace

// Preferred over the older name, which here offers nothing usable.
extern "C" TAV_API const IoFns* TAV_CALL RIOGetIOFuncsW(void) { return &kTable; }
extern "C" TAV_API const IoFns* TAV_CALL RIOGetIOFuncs(void) { return nullptr; }

// The pointer is good only until the next create or open assigns lastName.
extern "C" TAV_API const char* TAV_CALL FakeRamLastName(void) { return lastName.c_str(); }
extern "C" TAV_API TavBase TAV_CALL FakeRamLastBase(void) { return lastBase; }
extern "C" TAV_API int32_t TAV_CALL FakeRamLastKind(void) { return lastKind; }
extern "C" TAV_API int32_t TAV_CALL FakeRamLastSignature(void) { return lastSignature; }
extern "C" TAV_API uint32_t TAV_CALL FakeRamLastFlags(void) { return lastFlags; }
extern "C" TAV_API int32_t TAV_CALL FakeRamOpenHandles(void) {
  return static_cast<int32_t>(handles.size());
}
