#pragma once
// Test sink for the numbered messages: records every message and answers from a queue; an empty
// queue answers with the box's escape answer (OK for kind 0, Cancel for the kinds with Cancel,
// No for Yes/No).

#include "companions/V7idized/V7idized.h"

#include <deque>
#include <vector>

class ZuvScriptedMessages {
public:
    ZuvScriptedMessages()
    {
        m_previous = zuvSetMessageSink([this](const ZuvMessage& m) {
            shown.push_back(m);
            if (!m_answers.empty()) {
                const int a = m_answers.front();
                m_answers.pop_front();
                return a;
            }
            switch (m.kind & 0xF) {
            case 1: case 3: case 5: return 2;
            case 4: return 7;
            default: return 1;
            }
        });
    }
    ~ZuvScriptedMessages() { zuvSetMessageSink(std::move(m_previous)); }
    ZuvScriptedMessages(const ZuvScriptedMessages&) = delete;
    ZuvScriptedMessages& operator=(const ZuvScriptedMessages&) = delete;

    void answer(int id) { m_answers.push_back(id); }
    std::vector<int> numbers() const
    {
        std::vector<int> n;
        for (const auto& m : shown)
            n.push_back(m.number);
        return n;
    }
    std::vector<ZuvMessage> shown;

private:
    std::deque<int> m_answers;
    ZuvMessageSink m_previous;
};
