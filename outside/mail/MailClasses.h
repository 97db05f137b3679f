// Registration of the mail message classes; safe to call more than once.
#pragma once

namespace quor::mail {

void RegisterMailClasses();

}  // namespace quor::mail
