/*
 * Scripts are texts of steps separated by ';', run on a worker thread the
 * operation starts (Close and the next operation join it):
 *   status N                       OnStatus(N)
 *   progress ID OVERALL ITEM ARGS  OnProgress
 *   done ID ARGS                   the operation's completion
 *   password TRIES                 GetPassword; the answer is journalled
 * ARGS are numbers (any C base), s:TEXT for a text insert, or null for a
 * null text pointer. Each operation has a queue of scripts: every start
 * takes the next one and the last one stays. An empty script is silence.
 */
#define _GNU_SOURCE
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "FakeFlintmarkScript.h"

#define EXPORT __attribute__((visibility("default")))

/* These values index the per-operation arrays below and are the numbers the control exports
   accept, so their order is part of the test interface. */
enum { kOpen, kRead, kLoad, kTouch, kOperations };
#define kQueue 16
#define kMaxArgs 8
#define kJournalSize 16384

/* Points at the table that Start fills; the workers read it without a null check, so Start has to
   come before any operation. */
static const FlintmarkHostCallbacks* g_host;
static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static char* g_scripts[kOperations][kQueue];
static int g_scriptCount[kOperations];
/* Index of the script the next start takes. It stops at the last queued one. */
static int g_scriptNext[kOperations];
/* Only Open and ReadConfiguration look at their entry; Load and Touch have no result to refuse
   with. */
static int g_answers[kOperations] = {1, 1, 1, 1};
static uint32_t g_info[16];
static char g_journal[kJournalSize];
static pthread_t g_worker;
/* Set while g_worker still has to be joined, which includes a thread whose script has already
   ended. */
static int g_workerRunning;

static int g_checkOk = 1;
static uint32_t g_checkFlash, g_checkThunk, g_checkId;
static FlintmarkMessageArgument g_checkArgs[kMaxArgs];
/* Owns the copies that text entries in g_checkArgs point to; the slots of numbers stay null. */
static char* g_checkTexts[kMaxArgs];

static DeviceImageInfo g_images[8];
/* One slot more than g_images, for the closing NULL. */
static DeviceImageInfo* g_imageList[9];
/* -1 stands for no list at all, whereas 0 gives a list holding only its closing NULL. */
static int g_imageCount = -1;

void ScriptSetHost(const FlintmarkHostCallbacks* host) { g_host = host; }

static void Note(const char* format, ...) __attribute__((format(printf, 1, 2)));
/* Takes g_lock, which is not recursive, so it must not be called with the lock held. A line is cut
   at 1023 characters, and once the journal is full further text is dropped. */
static void Note(const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  pthread_mutex_lock(&g_lock);
  size_t used = strlen(g_journal);
  snprintf(g_journal + used, sizeof g_journal - used, "%s\n", line);
  pthread_mutex_unlock(&g_lock);
}

/* Names of a list, comma-separated, or NULL. */
static void ListText(const LoadListEntry* list, char* out, size_t size) {
  if (!list) {
    snprintf(out, size, "NULL");
    return;
  }
  out[0] = 0;
  /* The list ends at the first entry with a null name. Two entries a and b give "a,b"; an empty
     list gives an empty text, distinct from "NULL". */
  for (const LoadListEntry* entry = list; entry->name; ++entry) {
    size_t used = strlen(out);
    snprintf(out + used, size - used, "%s%s", entry == list ? "" : ",", entry->name);
  }
}

/* Parses ARGS from the tokens; texts are new copies listed in texts. */
static int ParseArgs(char** save, FlintmarkMessageArgument* args, char** texts) {
  int count = 0;
  char* token;
  /* Goes on from where the caller's strtok_r stopped and leaves tokens after the eighth unread.
     Blanks separate tokens, so a text insert cannot contain one. */
  while (count < kMaxArgs && (token = strtok_r(NULL, " ", save))) {
    if (strncmp(token, "s:", 2) == 0) {
      texts[count] = strdup(token + 2);
      args[count] = (FlintmarkMessageArgument)texts[count];
    } else if (strcmp(token, "null") == 0) {
      args[count] = 0;
    } else {
      /* Base 0 lets the prefix decide: 0x10 is 16, 010 is 8 and 10 is 10. */
      args[count] = (FlintmarkMessageArgument)strtoul(token, NULL, 0);
    }
    ++count;
  }
  return count;
}

static void Done(int operation, uint32_t id, const FlintmarkMessageArgument* args) {
  switch (operation) {
    case kOpen:
      if (g_host->OnOpenDone) g_host->OnOpenDone(id, args);
      break;
    case kRead:
      if (g_host->OnConfigurationDone) g_host->OnConfigurationDone(id, args);
      break;
    case kLoad:
      if (g_host->OnLoadDone) g_host->OnLoadDone(id, args);
      break;
    default:
      if (g_host->OnTouchDone) g_host->OnTouchDone(id, args);
      break;
  }
}

struct Run {
  int operation;
  char* script;
};

/* Owns the Run and its script text and frees both at the end. The text must be a private copy
   because strtok_r writes into it. Two tokenizers are nested, each with its own save pointer: one
   splits steps at ';', the other splits a step at blanks. */
static void* RunScript(void* context) {
  struct Run* run = context;
  char* save = NULL;
  for (char* step = strtok_r(run->script, ";", &save); step; step = strtok_r(NULL, ";", &save)) {
    char* inner = NULL;
    char* verb = strtok_r(step, " ", &inner);
    /* A step of blanks only, such as after a final "; ", is skipped. */
    if (!verb) continue;
    FlintmarkMessageArgument args[kMaxArgs] = {0};
    char* texts[kMaxArgs] = {0};
    if (strcmp(verb, "status") == 0) {
      char* value = strtok_r(NULL, " ", &inner);
      if (g_host->OnStatus) g_host->OnStatus(value ? atoi(value) : 0);
    } else if (strcmp(verb, "progress") == 0) {
      /* The id and both percentages must be present. "progress 0x40000017 50 25 s:app.dll 7" calls
         OnProgress with that id, two arguments, overall 50 and item 25. */
      uint32_t id = (uint32_t)strtoul(strtok_r(NULL, " ", &inner), NULL, 0);
      int overall = atoi(strtok_r(NULL, " ", &inner));
      int item = atoi(strtok_r(NULL, " ", &inner));
      int count = ParseArgs(&inner, args, texts);
      /* Without arguments the host gets a null pointer, not an array of zeros. */
      if (g_host->OnProgress) g_host->OnProgress(id, count ? args : NULL, overall, item);
    } else if (strcmp(verb, "done") == 0) {
      uint32_t id = (uint32_t)strtoul(strtok_r(NULL, " ", &inner), NULL, 0);
      int count = ParseArgs(&inner, args, texts);
      Done(run->operation, id, count ? args : NULL);
    } else if (strcmp(verb, "password") == 0) {
      int tries = atoi(strtok_r(NULL, " ", &inner));
      const char* answer = g_host->GetPassword ? g_host->GetPassword(tries) : NULL;
      Note("answer %s", answer ? answer : "(null)");
    }
    /* The text copies live only until the callback returns; a host that needs them later has to
       copy them. */
    for (int i = 0; i < kMaxArgs; ++i) free(texts[i]);
  }
  free(run->script);
  free(run);
  return NULL;
}

/* Waits for the last worker, if one is still to be joined. The flag is cleared under the lock so
   that a thread is joined once, but the join itself happens outside it: a worker journalling a
   password answer needs the lock to finish. */
static void JoinWorker(void) {
  pthread_mutex_lock(&g_lock);
  int running = g_workerRunning;
  pthread_t worker = g_worker;
  g_workerRunning = 0;
  pthread_mutex_unlock(&g_lock);
  if (running) pthread_join(worker, NULL);
}

/* Joining first keeps scripts from overlapping: the callbacks of one operation end before the next
   one's begin. With scripts A and B queued, the first start runs A, the second B, and later ones B
   again. */
static void StartScript(int operation) {
  JoinWorker();
  pthread_mutex_lock(&g_lock);
  /* Defaults when nothing is queued: Open connects and succeeds, the others just complete with id
     0. */
  const char* script = "status 1;done 0";
  if (operation != kOpen) script = "done 0";
  if (g_scriptCount[operation] > 0) {
    int index = g_scriptNext[operation];
    script = g_scripts[operation][index];
    if (index + 1 < g_scriptCount[operation]) g_scriptNext[operation] = index + 1;
  }
  struct Run* run = malloc(sizeof *run);
  run->operation = operation;
  /* Copied because the queued text may be run again and may be freed by a reset. */
  run->script = strdup(script);
  g_workerRunning = pthread_create(&g_worker, NULL, RunScript, run) == 0;
  pthread_mutex_unlock(&g_lock);
}

FlintmarkBool ScriptedOpen(int32_t port, const char* password, FlintmarkBool keepTrying, FlintmarkBool read) {
  Note("Open %d %s %d %d", port, password ? password : "(null)", keepTrying, read);
  /* A refused Open is still journalled but starts no script, so no callback follows from it. */
  if (!g_answers[kOpen]) return 0;
  StartScript(kOpen);
  return 1;
}

void ScriptedTouch(void) {
  Note("Touch");
  StartScript(kTouch);
}

uint32_t ScriptedGetInfo(int32_t selector) {
  pthread_mutex_lock(&g_lock);
  /* A selector outside 0 to 15 reads as 0. */
  uint32_t value = selector >= 0 && selector < 16 ? g_info[selector] : 0;
  pthread_mutex_unlock(&g_lock);
  return value;
}

void ScriptedLoad(const LoadListEntry* list, uint32_t fileSectors, uint32_t appSectors, uint32_t blocks1K,
                  uint32_t blocks4K, uint32_t thunkSectors, FlintmarkBool keep) {
  char names[2048];
  ListText(list, names, sizeof names);
  Note("Load %s %d %d %d %d %d %d", names, (int)fileSectors, (int)appSectors, (int)blocks1K, (int)blocks4K,
       (int)thunkSectors, keep);
  StartScript(kLoad);
}

void ScriptedSetLoadOptions(FlintmarkBool wipeFiles, FlintmarkBool wipeApps, const LoadListEntry* removal) {
  char names[2048];
  ListText(removal, names, sizeof names);
  Note("SetLoadOptions %d %d %s", wipeFiles, wipeApps, names);
}

FlintmarkBool ScriptedClose(void) {
  Note("Close");
  /* Once Close returns, the running script has made its last callback, so a host may then drop
     what its callbacks use. */
  JoinWorker();
  return 1;
}

FlintmarkBool ScriptedCheckLoad(FlintmarkBool empty, const LoadListEntry* load, const LoadListEntry* removal,
                                uint32_t* flash, uint32_t* thunk, uint32_t* id,
                                const FlintmarkMessageArgument** args, FlintmarkBool keep) {
  char adds[2048], removes[2048];
  ListText(load, adds, sizeof adds);
  ListText(removal, removes, sizeof removes);
  Note("CheckLoad %d %s %s %d", empty, adds, removes, keep);
  /* The outputs are filled in even when the answer is false. The argument array is never null and
     stays the library's; its contents last until the next SetCheckLoad or Reset. */
  pthread_mutex_lock(&g_lock);
  *flash = g_checkFlash;
  *thunk = g_checkThunk;
  *id = g_checkId;
  *args = g_checkArgs;
  FlintmarkBool ok = g_checkOk;
  pthread_mutex_unlock(&g_lock);
  return ok;
}

FlintmarkBool ScriptedReadConfiguration(void) {
  Note("ReadConfiguration");
  if (!g_answers[kRead]) return 0;
  StartScript(kRead);
  return 1;
}

/* Each call gives new records, made as image-file records are, for the
 * host to release with FreeImageFileInfo; the array stays the library's. */
DeviceImageInfo** ScriptedListDeviceImages(void) {
  Note("ListDeviceImages");
  pthread_mutex_lock(&g_lock);
  DeviceImageInfo** list = NULL;
  if (g_imageCount >= 0) {
    for (int i = 0; i < g_imageCount; ++i) {
      /* calloc leaves the further hardware ids null, so FreeImageFileInfo can free a record made
         here like one of its own. */
      ImageFileInfo* record = calloc(1, sizeof *record);
      record->name = strdup(g_images[i].name);
      record->versionLow = g_images[i].versionLow;
      record->versionHigh = g_images[i].versionHigh;
      record->size = g_images[i].deviceSize;
      /* Balances the decrement in FreeImageFileInfo, so the count of live records covers these
         too. It locks the other source's own static mutex, so holding this one is no deadlock. */
      FakeNoteRecordMade();
      g_imageList[i] = (DeviceImageInfo*)record;
    }
    g_imageList[g_imageCount] = NULL;
    list = g_imageList;
  }
  pthread_mutex_unlock(&g_lock);
  return list;
}

/* Control exports. */

/* Forgets scripts, answers, values, images and the journal. */
EXPORT void FakeFlintmarkReset(void) {
  /* Must come before the lock is taken, and before the clearing, so that a running script cannot
     write to the fresh journal. */
  JoinWorker();
  pthread_mutex_lock(&g_lock);
  for (int op = 0; op < kOperations; ++op) {
    for (int i = 0; i < g_scriptCount[op]; ++i) free(g_scripts[op][i]);
    g_scriptCount[op] = 0;
    g_scriptNext[op] = 0;
    g_answers[op] = 1;
  }
  memset(g_info, 0, sizeof g_info);
  g_journal[0] = 0;
  g_checkOk = 1;
  g_checkFlash = g_checkThunk = g_checkId = 0;
  for (int i = 0; i < kMaxArgs; ++i) {
    free(g_checkTexts[i]);
    g_checkTexts[i] = NULL;
    g_checkArgs[i] = 0;
  }
  /* With a count of -1 the loop does not run. */
  for (int i = 0; i < g_imageCount; ++i) free(g_images[i].name);
  g_imageCount = -1;
  pthread_mutex_unlock(&g_lock);
}

/* Operation: 0 Open, 1 ReadConfiguration, 2 Load, 3 Touch. */
EXPORT void FakeFlintmarkScript(int operation, const char* script) {
  pthread_mutex_lock(&g_lock);
  /* An unknown operation, or a seventeenth script for one, is ignored. */
  if (operation >= 0 && operation < kOperations && g_scriptCount[operation] < kQueue)
    g_scripts[operation][g_scriptCount[operation]++] = strdup(script);
  pthread_mutex_unlock(&g_lock);
}

/* Whether Open and ReadConfiguration start (answer true). */
EXPORT void FakeFlintmarkSetAnswer(int operation, int answer) {
  pthread_mutex_lock(&g_lock);
  if (operation >= 0 && operation < kOperations) g_answers[operation] = answer;
  pthread_mutex_unlock(&g_lock);
}

EXPORT void FakeFlintmarkSetInfo(int selector, uint32_t value) {
  pthread_mutex_lock(&g_lock);
  if (selector >= 0 && selector < 16) g_info[selector] = value;
  pthread_mutex_unlock(&g_lock);
}

/* CheckLoad's answer; args as in a script step. */
EXPORT void FakeFlintmarkSetCheckLoad(int ok, uint32_t flash, uint32_t thunk, uint32_t id, const char* args) {
  pthread_mutex_lock(&g_lock);
  g_checkOk = ok;
  g_checkFlash = flash;
  g_checkThunk = thunk;
  g_checkId = id;
  /* Old texts go first, so a null args leaves eight zero arguments. */
  for (int i = 0; i < kMaxArgs; ++i) {
    free(g_checkTexts[i]);
    g_checkTexts[i] = NULL;
    g_checkArgs[i] = 0;
  }
  if (args) {
    char* copy = strdup(args);
    char* save = copy; /* strtok_r goes on from here */
    ParseArgs(&save, g_checkArgs, g_checkTexts);
    /* Text arguments are copies of their own, so the parsed buffer can go. */
    free(copy);
  }
  pthread_mutex_unlock(&g_lock);
}

/* The device's modules; count -1 makes ListDeviceImages answer null. */
EXPORT void FakeFlintmarkSetDeviceImages(int count, const char* const* names, const uint32_t* versionLow,
                                         const uint32_t* versionHigh) {
  pthread_mutex_lock(&g_lock);
  for (int i = 0; i < g_imageCount; ++i) free(g_images[i].name);
  /* Names beyond the eighth are dropped; each array needs as many entries as are kept. */
  if (count > 8) count = 8;
  g_imageCount = count;
  for (int i = 0; i < count; ++i) {
    memset(&g_images[i], 0, sizeof g_images[i]);
    g_images[i].name = strdup(names[i]);
    g_images[i].versionLow = versionLow[i];
    g_images[i].versionHigh = versionHigh[i];
  }
  g_imageList[count < 0 ? 0 : count] = NULL;
  pthread_mutex_unlock(&g_lock);
}

/* Adds a line of the test's own (a pause, say) to the journal. */
EXPORT void FakeFlintmarkNote(const char* text) { Note("%s", text); }

/* A copy of the journal, one call a line. */
EXPORT void FakeFlintmarkJournal(char* out, int size) {
  pthread_mutex_lock(&g_lock);
  /* Cut to size, closing zero included. */
  snprintf(out, (size_t)size, "%s", g_journal);
  pthread_mutex_unlock(&g_lock);
}

struct Fire {
  uint32_t id;
  int overall;
  int item;
};

static void* FireProgress(void* context) {
  struct Fire* fire = context;
  if (g_host->OnProgress) g_host->OnProgress(fire->id, NULL, fire->overall, fire->item);
  return NULL;
}

/* One progress callback on a library thread of its own; returns after it. */
EXPORT void FakeFlintmarkFireProgress(uint32_t id, int overall, int item) {
  struct Fire fire = {id, overall, item};
  pthread_t thread;
  /* Joining before the return is what lets the thread use fire from this stack frame. The thread
     is separate from g_worker, so a script may be running at the same time. */
  if (pthread_create(&thread, NULL, FireProgress, &fire) == 0) pthread_join(thread, NULL);
}
