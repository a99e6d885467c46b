#pragma once
// The self-update: manifest checks, installation, supervisor and hand-over.
#include <cstdint>
#include <string>

namespace kovi {

// False in a program that its package manager updates (KOVI_SELF_UPDATE
// off): no manifest is fetched and "/update" says who updates it. Defined
// beside the version; written only before the server starts.
extern bool selfUpdate;

// The manifest address: KOVI_UPDATE_URL when set and not empty, else the
// built-in https address.
std::string manifestURL();
// The start-up lines about how updates are protected: a build without an
// update key, and a plain-http manifest address. Empty when neither.
std::string updateStartupNotes();
// One manifest check on the calling thread.
void checkUpdate();
// A background check when the last one began more than 90 s ago; true when
// one was started.
bool maybeRecheck();
// A check every 15 minutes, each wait counted from the previous check's end.
void startUpdateTicker();
// The first check 3 s from now, then the ticker.
void startUpdateTask();

// The installation; ends the process on success. Started on its own thread.
void applyUpdate();
// Starts applyUpdate in the background and returns at once; false when no
// thread could be had and nothing started.
bool startInstall();

// At start: remove the partial or unswapped download (`<program>.new`) that
// an interrupted installation left, when it is ours and no installation
// still writes it.
void removeLeftoverDownload();

// At start: take the pairing token a preceding update handed over.
void adoptUpdateToken();
// At start: remove the previous program file left by an update.
void cleanupAfterUpdate();
// The supervisor mode.
void runSupervisor(int64_t pid, const std::string& version);

}  // namespace kovi
