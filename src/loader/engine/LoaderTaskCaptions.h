#pragma once
// The captions the front ends show for the entries of the engine's task
// lists: string-table texts chosen by task id.

#include <string>

#include "programmers/LoaderProgress.h"

// The caption of a task type; 0 for a type without one.
int GetTaskTypeStringId(int taskType);

// The caption of a task list entry: its own string id, else its task
// type's; empty when neither has a text.
std::string LoadTaskCaption(const LoaderTask& task);
