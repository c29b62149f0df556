/*
 * Builds the keyed packets that tell the invoking program about tasks, progress, password requests
 * and the outcome, and checks the password answer that comes back. The builders share no state:
 * each starts an empty packet, names its kind under "packettype" and adds its fields, with texts
 * widened by Wide. WorkOutResultTexts chooses the final wording, which the server then passes to
 * ResultRecord. The key names are the format both sides rely on, so they cannot be changed on one
 * side alone.
 */
#include "rpc/forceload/ForceLoadRecords.h"

#include "foundation/text/NarrowToWide.h"
#include "foundation/text/ResourceInstance.h"
#include "ui/texts/TaskAndResultTexts.h"

namespace forceload {

namespace {

constexpr UINT kWarningsHeadId = 6184;
constexpr UINT kUpdateFailedId = 6093;
constexpr UINT kUpdateDoneId = 6094;
constexpr UINT kWipeDoneId = 6292;
constexpr UINT kWipeFailedId = 6293;

// Id 0 stands for no text and is not looked up.
std::string ResourceText(UINT id) {
  std::string text;
  if (id != 0) LoadResourceString(id, &text);
  return text;
}

}  // namespace

// A conversion that yields no text gives an empty string, since a string must not be built from a
// null pointer.
std::u16string Wide(const std::string& text) {
  if (text.empty()) return u"";
  NarrowToWide wide(text.c_str(), false);
  return wide.Text() ? std::u16string(wide.Text()) : std::u16string();
}

stringtagpacket TaskUpdateRecord(const LoaderTaskList& tasks) {
  stringtagpacket record;
  record.setString("packettype", u"taskupdate");
  record.setInt("numtasks", static_cast<int32_t>(tasks.size()));
  // Keys are numbered from 0. Two tasks give "numtasks" 2 and the keys "task0::string",
  // "task0::taskid", "task1::string" and "task1::taskid".
  for (size_t i = 0; i < tasks.size(); ++i) {
    const int id = tasks[i].captionId != 0 ? tasks[i].captionId : GetTaskTypeStringId(tasks[i].taskId);
    const std::string name = "task" + std::to_string(i);
    // The id is tested while still signed, because a negative one would become a large number in
    // the cast to UINT.
    record.setString(name + "::string", Wide(id > 0 ? ResourceText(static_cast<UINT>(id)) : std::string()));
    record.setInt(name + "::taskid", tasks[i].taskId);
  }
  return record;
}

// The CTP keys carry the task's own counters and message, the STP keys those of its subtask. The
// prefixes keep the two "currentstep" values apart.
stringtagpacket ProgressRecord(const LoaderProgress& progress) {
  stringtagpacket record;
  record.setString("packettype", u"loaderprogress");
  record.setInt("updatetype", progress.kind);
  record.setInt("taskid", progress.taskId);
  record.setInt("CTP:currentstep", progress.currentStep);
  record.setInt("CTP:totalstep", progress.totalSteps);
  record.setInt("CTP:totalSubTasks", progress.totalSubTasks);
  record.setInt("CTP:currentSubTask", progress.currentSubTask);
  record.setInt("STP:currentstep", progress.subTaskCurrentStep);
  record.setInt("STP:totalstep", progress.subTaskTotalSteps);
  record.setString("CTP:msg", Wide(progress.message));
  record.setString("STP:msg", Wide(progress.subTaskMessage));
  return record;
}

// Takes the tries left first, whereas the engine's PasswordRequired callback gives the maximum
// first.
stringtagpacket PasswordRequestRecord(int triesLeft, int maximumAttempts) {
  stringtagpacket record;
  record.setString("packettype", u"passwordrequest");
  record.setInt("attemptsremaining", triesLeft);
  record.setInt("maxattempts", maximumAttempts);
  return record;
}

stringtagpacket ResultRecord(const std::string& result, const std::string& error, const std::string& warning) {
  stringtagpacket record;
  record.setString("packettype", u"loaderresult");
  record.setString("result", Wide(result));
  record.setString("error", Wide(error));
  record.setString("warning", Wide(warning));
  return record;
}

ResultTexts WorkOutResultTexts(int result, bool wipeOnly, const std::string& errorText,
                               const std::string& warningsText) {
  ResultTexts texts;
  // Only a failed load gets a text for its code and the engine's error text. A failed wipe gets
  // just the general text below.
  if (result != 0 && !wipeOnly) {
    const int id = GetResultStringId(result);
    if (id != 0) texts.result = LoadResultText(id);
    texts.error = errorText;
  }
  // Also catches a failed load whose code has no text of its own, which then reads as a general
  // update failure.
  if (texts.result.empty()) {
    if (wipeOnly)
      texts.result = ResourceText(result == 0 ? kWipeDoneId : kWipeFailedId);
    else
      texts.result = ResourceText(result == 0 ? kUpdateDoneId : kUpdateFailedId);
  }
  // The line break sets the warnings off from text before them. The heading is added only when
  // both other texts are empty.
  if (!warningsText.empty()) {
    texts.warning = "\r\n" + warningsText;
    if (texts.result.empty() && texts.error.empty()) texts.warning = ResourceText(kWarningsHeadId) + texts.warning;
  }
  return texts;
}

// Writes *password only when it returns kNone. An empty password also counts as kNone here, and
// the server is the one that turns it down.
AnswerProblem ReadPasswordAnswer(const stringtagpacket& record, std::u16string* password) {
  const std::u16string* type = record.findString("packettype");
  if (!type || *type != u"passwordresponse") return AnswerProblem::kPacketType;
  const std::u16string* text = record.findString("password");
  if (!text) return AnswerProblem::kPassword;
  *password = *text;
  return AnswerProblem::kNone;
}

}  // namespace forceload
