#include "ReplyJudge.h"

#include <algorithm>

using namespace MemoryRead;

namespace Exchange {

Judgement ReplyJudge::judge(const Read& read, const Prompt& prompt) {
    // The early end of the wait has judged a whole reply already (no echo, no prompt there).
    if (read.judgedWhole)
        return *read.judgedWhole;
    const QByteArray& reply = read.reply;
    // A console that sends each reply twice, one right after the other: both copies answer
    // this request.
    if (reply.size() == 2 * AcceptedReplyLength &&
        reply.left(AcceptedReplyLength) == reply.mid(AcceptedReplyLength))
        return judgeLines(reply.left(AcceptedReplyLength));
    // A prompt learnt to come right after each reply is not part of it.
    const QByteArray& trailing = prompt.trailing();
    if (!trailing.isEmpty() && reply.size() == AcceptedReplyLength + trailing.size() &&
        reply.endsWith(trailing))
        return judgeLines(reply.left(AcceptedReplyLength));
    return judgeLines(reply);
}

Judgement ReplyJudge::judgeLines(const QByteArray& reply) {
    Judgement judgement = JudgeReply(reply);
    // The rest of a reply the box paused in, with the start of the next reply, can make 1882
    // characters that decode to 512 bytes with its lines out of order; where the pause came
    // between a line's " :" and its end, only the open last line shows it.
    if (judgement.accepted() && !endsItsLastLine(reply)) {
        judgement.problem = Judgement::Problem::OpenLastLine;
        judgement.bytes.clear();
    }
    return judgement;
}

std::optional<Judgement> ReplyJudge::judgeWholeEarly(const QByteArray& head,
                                                     const HeaderGuard& header, quint32 address) {
    // A character the link added in the middle would leave the first 1882 without the last
    // line's end, so a forgery of that kind is never taken early.
    if (!endsItsLastLine(head) ||
        (header.state() != HeaderGuard::State::Hidden && !header.names(head, address)))
        return std::nullopt;
    Judgement judgement = judgeLines(head);
    if (!judgement.accepted())
        return std::nullopt;
    return judgement;
}

std::optional<DropReason> ReplyJudge::reasonFor(const Judgement& judgement, qsizetype received) {
    switch (judgement.problem) {
    case Judgement::Problem::None:
        return std::nullopt;
    case Judgement::Problem::Length:
        return DropReason{
            QStringLiteral("%1 characters (%2 expected)").arg(received).arg(AcceptedReplyLength),
            QStringLiteral("another length")};
    case Judgement::Problem::BadToken:
        return DropReason{judgement.badTokenMessage,
                          QStringLiteral("a token that is not hexadecimal")};
    case Judgement::Problem::ByteCount: {
        const QString why = QStringLiteral("%1 bytes decoded (%2 expected)")
                                .arg(judgement.bytes.size())
                                .arg(BlockSize);
        return DropReason{why, why};
    }
    case Judgement::Problem::Lines:
        return DropReason{judgement.why, judgement.kind};
    case Judgement::Problem::OpenLastLine: {
        const QString why = QStringLiteral("the reply's last line has no line end");
        return DropReason{why, why};
    }
    }
    return std::nullopt;
}

DropReason ReplyJudge::namesAnotherAddress() {
    const QString why = QStringLiteral("the reply's first line names another address");
    return {why, why};
}

int ReplyJudge::extraText(const QByteArray& reply) {
    return int(reply.size()) - AcceptedReplyLength;
}

bool ReplyJudge::wholeBeforeExtraText(const QByteArray& reply) {
    const QByteArray head = reply.left(AcceptedReplyLength);
    return head.endsWith('\n') && JudgeReply(head).accepted();
}

bool ReplyJudge::wholeAfterExtraText(const QByteArray& reply) {
    return JudgeReply(reply.mid(extraText(reply))).accepted();
}

int ReplyJudge::owedByCutReply(const QByteArray& reply) {
    constexpr int LineOfReply = 56;
    const int missing = AcceptedReplyLength - int(reply.size());
    return !reply.isEmpty() && missing > LineOfReply ? missing : 0;
}

QList<int> ReplyJudge::placesNaming(const QByteArray& reply, quint32 address) {
    const QByteArrayList tokens = firstLineTokens(reply);
    QList<int> places;
    for (int i = 0; i < tokens.size(); ++i)
        if (TryHexTokenValue(tokens[i]) == address)
            places.append(i);
    return places;
}

bool ReplyJudge::namesAt(const QByteArray& reply, int place, quint32 address) {
    const QByteArrayList tokens = firstLineTokens(reply);
    return place >= 0 && place < tokens.size() && TryHexTokenValue(tokens[place]) == address;
}

QByteArrayList ReplyJudge::firstLineTokens(const QByteArray& reply) {
    qsizetype end = reply.size();
    for (char c : {'\r', '\n'}) {
        const qsizetype at = reply.indexOf(c);
        if (at >= 0)
            end = std::min(end, at);
    }
    QByteArrayList tokens;
    QByteArray token;
    for (qsizetype i = 0; i <= end; ++i) {
        const char c = i < end ? reply[i] : ' ';
        if (c == ' ' || c == '\t' || c == ':') {
            if (!token.isEmpty())
                tokens.append(token);
            token.clear();
        } else {
            token.append(c);
        }
    }
    return tokens;
}

} // namespace Exchange
