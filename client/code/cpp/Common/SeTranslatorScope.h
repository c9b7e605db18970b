// Turns a hardware fault (access violation, divide by zero, ...) raised by this module's code
// inside an open scope on the calling thread into a StructuredException, so the entry point's
// boundary guard logs it and returns its failure value instead of the host dying. Outside any
// scope, and in other modules' code, faults behave as without it.
#pragma once

namespace lumivale {

class SeTranslatorScope {
public:
    SeTranslatorScope();
    ~SeTranslatorScope();
    SeTranslatorScope(const SeTranslatorScope&) = delete;
    SeTranslatorScope& operator=(const SeTranslatorScope&) = delete;

private:
    int m_previousDepth;
};

}  // namespace lumivale
