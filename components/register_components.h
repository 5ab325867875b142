// Entering the component classes in the platform's class registry, so that a form
// description can name them ("object Session1: TQUARNESession").
#pragma once

namespace quarne {

// Idempotent; the session list calls it when it is made.
void RegisterComponents();

}  // namespace quarne
