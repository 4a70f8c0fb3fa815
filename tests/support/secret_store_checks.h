#pragma once

#include "security/secrets.h"

namespace corvane::testing {

// Stores, replaces, reads and forgets one new reference, and refuses a bad one to store.
void exercise_secret_store(SecretStore& store);

}  // namespace corvane::testing
