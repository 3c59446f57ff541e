#include "audit_chain.h"

#include <unordered_map>

#include "audit_head.h"
#include "audit_line.h"

namespace audit {

namespace {

// Upper-case digits are refused because prev is compared with a line's hash as plain text.
bool is_hash(const std::string &text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

void ChainVerifier::begin_file(const LogFile &file) {
  files_.push_back(file);
  number_ = 0;
}

// Lines that are no valid record are kept too, with record false, since the next record may be
// chained to their hash.
void ChainVerifier::add_line(std::string_view text, bool terminated) {
  Line line{
      files_.empty() ? 0 : files_.size() - 1, ++number_, line_hash(text), false, terminated, 0, ""};
  if (auto record = Record::parse(text)) {
    const std::optional<long long> seq = record->number("seq");
    const std::string *prev = record->text("prev");
    if (seq && *seq > 0 && prev && is_hash(*prev)) {
      line.record = true;
      line.seq = *seq;
      line.prev = *prev;
    }
  }
  lines_.push_back(std::move(line));
}

void ChainVerifier::set_head(const std::string &name, std::string_view text) {
  head_name_ = name;
  head_text_ = std::string(text);
}

// A head that names a record after the last one, or another text of a
// record that is there, means the newest records were removed or replaced:
// the chain alone cannot tell, as nothing follows them. A head behind the
// last record is a writer's that did not get to write it (a crash after the
// sync), or one from before there were heads.
void ChainVerifier::check_head(Verdict &verdict) const {
  if (!head_text_ || head_text_->empty()) return;
  auto add = [&](Finding::Kind kind, std::string message) {
    verdict.findings.push_back({kind, head_name_, 1, std::move(message)});
  };
  const std::optional<Head> head = parse_head(*head_text_);
  if (!head) {
    add(Finding::Kind::kForeign, "not a head that a writer of the log wrote");
    return;
  }
  const Line *last = nullptr;
  for (auto it = lines_.rbegin(); it != lines_.rend() && !last; ++it)
    if (it->record) last = &*it;
  const long long last_seq = last ? last->seq : 0;
  if (head->seq > last_seq) {
    const long long from = last_seq + 1;
    add(Finding::Kind::kDeleted,
        "deleted: the head names seq " + std::to_string(head->seq) + " as the last record, but " +
            (from == head->seq ? "record " + std::to_string(from) + " is"
                               : "records " + std::to_string(from) + " to " +
                                     std::to_string(head->seq) + " are") +
            " missing from the end of the log");
    return;
  }
  for (auto it = lines_.rbegin(); it != lines_.rend(); ++it) {
    if (!it->record || it->seq != head->seq) continue;
    if (it->hash != head->hash)
      add(Finding::Kind::kEdited, "replaced: record " + std::to_string(head->seq) + " (" +
                                      files_[it->file].name + ":" + std::to_string(it->number) +
                                      ") is not the one that the head names");
    return;
  }
}

Verdict ChainVerifier::finish() const {
  Verdict verdict;
  finish_chain(verdict);
  if (verdict.intact()) check_head(verdict);
  return verdict;
}

void ChainVerifier::finish_chain(Verdict &verdict) const {
  // Where each line's hash first occurs, to tell a moved line from a lost one.
  std::unordered_map<std::string, size_t> position;
  for (size_t i = 0; i < lines_.size(); ++i) position.emplace(lines_[i].hash, i);
  auto at = [&](const std::string &hash) -> long {
    const auto it = position.find(hash);
    return it == position.end() ? -1 : static_cast<long>(it->second);
  };
  auto add = [&](Finding::Kind kind, size_t i, std::string message) {
    const Line &line = lines_[i];
    verdict.findings.push_back({kind, files_[line.file].name, line.number, std::move(message)});
  };
  auto where = [&](size_t i) {
    return files_[lines_[i].file].name + ":" + std::to_string(lines_[i].number);
  };

  // Where a line breaks the chain, what most likely happened there.
  auto classify = [&](size_t i, bool prev_broken, const Line *last_record) {
    const Line &line = lines_[i];
    // A second copy of a line that is there already.
    const long first = at(line.hash);
    if (first >= 0 && static_cast<size_t>(first) != i) {
      add(Finding::Kind::kInserted, i, "inserted: a copy of " + where(static_cast<size_t>(first)));
      return;
    }
    const long found = prev_broken ? at(line.prev) : -1;
    if (found > static_cast<long>(i)) {
      add(Finding::Kind::kReordered, i,
          "reordered: this record follows " + where(static_cast<size_t>(found)) +
              ", which comes after it");
    } else if (i + 1 < lines_.size() && lines_[i + 1].prev == lines_[i - 1].hash) {
      add(Finding::Kind::kInserted, i, "inserted: the record after it follows " + where(i - 1));
    } else if (found >= 0 && static_cast<size_t>(found) + 1 < i) {
      add(Finding::Kind::kInserted, static_cast<size_t>(found) + 1,
          "inserted: " + where(i) + " follows " + where(static_cast<size_t>(found)) + " directly");
    } else if (!prev_broken) {
      add(Finding::Kind::kEdited, i,
          "edited: its seq is " + std::to_string(line.seq) + " where " +
              std::to_string(last_record ? last_record->seq + 1 : 1) + " follows");
    } else if (last_record && line.seq > last_record->seq + 1) {
      const long long from = last_record->seq + 1;
      const long long to = line.seq - 1;
      add(Finding::Kind::kDeleted, i,
          std::string("deleted: the ") + (from == to ? "record" : "records") +
              " before this one (seq " + std::to_string(from) +
              (from == to ? "" : " to " + std::to_string(to)) + ") " + (from == to ? "is" : "are") +
              " missing");
    } else if (lines_[i - 1].record) {
      add(Finding::Kind::kEdited, i - 1,
          "edited: the record after it was chained to another text of this line");
    } else {
      add(Finding::Kind::kEdited, i, "edited: this record does not follow the line before it");
    }
  };

  // The last record before the line examined, for its seq.
  const Line *last_record = nullptr;
  for (size_t i = 0; i < lines_.size(); ++i) {
    const Line &line = lines_[i];
    if (!line.record) {
      // Chained over: the next record's prev is this line's hash.
      const bool last = i + 1 == lines_.size();
      if (last && !line.terminated) {
        add(Finding::Kind::kCut, i,
            "cut short: the write of this record was interrupted; the next record starts a "
            "clean line");
        continue;
      }
      if (!last && lines_[i + 1].record && lines_[i + 1].prev == line.hash) {
        add(Finding::Kind::kCut, i,
            "not a whole record, as an interrupted write leaves it; the chain goes on over it");
        continue;
      }
      add(Finding::Kind::kForeign, i,
          "not a record of the log, and the chain does not pass over it");
      return;
    }

    if (verdict.records == 0) verdict.first_seq = line.seq;
    ++verdict.records;
    verdict.last_seq = line.seq;

    if (i == 0) {
      if (line.prev == kGenesisHash && line.seq == 1) {
        last_record = &line;
        continue;
      }
      // The records before the first one kept were rotated away, or the
      // files that held them were deleted.
      if (files_[line.file].rotated && line.prev != kGenesisHash) {
        verdict.starts_after_rotation = true;
        last_record = &line;
        continue;
      }
      add(line.prev == kGenesisHash ? Finding::Kind::kEdited : Finding::Kind::kDeleted, i,
          line.prev == kGenesisHash
              ? "edited: the first record has seq " + std::to_string(line.seq) + ", not 1"
              : "deleted: the records before this one (seq " + std::to_string(line.seq) +
                    ") are missing, and no rotated file holds them");
      return;
    }

    const bool prev_broken = line.prev != lines_[i - 1].hash;
    const bool seq_broken = last_record && line.seq != last_record->seq + 1;
    if (prev_broken || seq_broken) {
      classify(i, prev_broken, last_record);
      return;
    }
    last_record = &line;
  }
}

bool verify_log(const std::string &path, Verdict *verdict, std::string *error) {
  ChainVerifier verifier;
  // The head before the files: a writer that comes in between leaves the
  // files ahead of it, which is no finding.
  std::optional<std::string> head;
  if (!read_head_file(head_name(path), &head, error)) return false;
  if (!read_log(
          path, [&] { verifier = ChainVerifier(); },
          [&](const LogFile &file) { verifier.begin_file(file); },
          [&](std::string_view text, bool terminated) { verifier.add_line(text, terminated); },
          error))
    return false;
  if (head) verifier.set_head(head_name(path), *head);
  *verdict = verifier.finish();
  return true;
}

}  // namespace audit
