/*
 * Boils a chat's history list down to 64-bit words, so that a caller can compare words instead of
 * contents. ItemCache::update compares items with its own copies, works out facts for those that
 * differ, and returns a span over its storage. That span goes into SignatureInput::items, and
 * history_signature folds its hashes together with the chat's flags, view settings and pending
 * requests; history_base covers only the inputs shared by the rows. The order of the writes is
 * part of each result.
 */
#include "chat/signature.h"

#include <algorithm>

#include "chat/history_rows.h"
#include "text_field/text_field.h"

namespace quorvel::chat {

namespace {

void hash_bool(base::SipHash13& hash, bool value) {
  hash.write_u8(value ? 1 : 0);
}

// The flag keeps a missing text apart from an empty one: nullopt writes 0, while "" writes 1 and
// then the empty text.
void hash_optional(base::SipHash13& hash, const std::optional<std::string>& text) {
  hash_bool(hash, text.has_value());
  if (text)
    hash.write_text(*text);
}

// The generation is hashed beside the item, so revealing the same item again under a new
// generation still changes the result.
void hash_revealed(base::SipHash13& hash, const std::optional<Revealed>& revealed) {
  if (!revealed) {
    hash.write_u64(0);
    return;
  }
  hash_bool(hash, true);
  hash.write_text(revealed->item);
  hash.write_u64(revealed->generation);
}

}  // namespace

std::vector<std::uint64_t> item_hashes(std::span<const agent::Item> items) {
  std::vector<std::uint64_t> out;
  out.reserve(items.size());
  for (const agent::Item& item : items) {
    // A fresh hasher for each item makes its word depend on that item alone, not on its position
    // or neighbours.
    base::SipHash13 hash;
    hash_item(hash, item);
    out.push_back(hash.finish());
  }
  return out;
}

std::span<const ItemFacts> ItemCache::update(agent::Provider provider,
                                             std::span<const agent::Item> items,
                                             const handoff::Texts& texts) {
  // A plain span carries no version, so the comparison starts at index 0. Clearing seen_ makes the
  // next call with an Items object start there too, since the stored copies may then belong to
  // another transcript.
  seen_ = nullptr;
  return update(provider, items, texts, 0);
}

std::span<const ItemFacts> ItemCache::update(agent::Provider provider, const Items& items,
                                             const handoff::Texts& texts) {
  // A stored version means something only for the same Items object under the same provider;
  // otherwise everything is compared. This has to be read before the two assignments below
  // overwrite what was seen last.
  const std::size_t from =
      seen_ == &items && provider == provider_ ? items.changed_since(seen_version_) : 0;
  seen_ = &items;
  seen_version_ = items.version();
  return update(provider, items, texts, from);
}

std::span<const ItemFacts> ItemCache::update(agent::Provider provider,
                                             std::span<const agent::Item> items,
                                             const handoff::Texts& texts, std::size_t from) {
  // Facts are worked out for one provider, so a switch drops them all, and changed_ = 0 reports
  // the whole list as changed.
  if (provider != provider_) {
    provider_ = provider;
    items_.clear();
    facts_.clear();
    changed_ = 0;
  }
  // Items are compared where they stand: appended and changed items cost themselves, a page
  // put in front costs one pass over everything.
  changed_ = std::min(changed_, std::min(items_.size(), items.size()));
  // changed_ is now at most the shorter of the two lengths: growing from 10 to 12 items leaves at
  // most 10, shrinking to 7 leaves at most 7. Items that came or went are thus reported even if
  // the loop finds nothing to do.
  items_.resize(items.size());
  facts_.resize(items.size());
  for (std::size_t i = std::min(from, facts_.size()); i < items.size(); ++i) {
    // Each item's text lives apart from it: asking for the texts a few items ahead keeps the
    // comparison from waiting on memory at every item.
    if (i + 8 < items.size()) {
      __builtin_prefetch(items[i + 8].text.data());
      __builtin_prefetch(items_[i + 8].text.data());
    }
    // A zero hash counts as not worked out yet, so a new slot is computed even when its default
    // item happens to equal the incoming one.
    if (facts_[i].hash != 0 && items_[i] == items[i])
      continue;
    items_[i] = items[i];
    facts_[i] = item_facts(provider, items[i], texts);
    changed_ = std::min(changed_, i);
  }
  // The span points into facts_, so a later update may overwrite or invalidate it.
  return facts_;
}

std::size_t ItemCache::take_changed() {
  const std::size_t changed = changed_;
  // Starting again from the item count lets later updates only lower the index, so several updates
  // between two calls add up to the lowest change.
  changed_ = items_.size();
  return changed;
}

void hash_requests(base::SipHash13& hash, const std::deque<Request>& requests) {
  hash.write_u64(requests.size());
  for (const Request& request : requests) {
    hash.write_text(request.params.dump());
    hash.write_text(request.method);
    hash_optional(hash, request.note);
    hash_bool(hash, request.answering);
    hash.write_text(request.id.dump());
    hash.write_u64(request.questions.size());
    for (const Question& question : request.questions) {
      hash.write_text(question.id);
      hash.write_text(question.question);
      hash.write_text(question.header);
      hash.write_text(question.custom ? question.custom->text() : std::string());
      hash_bool(hash, question.multi_select);
      hash_bool(hash, question.allow_custom);
      hash.write_u64(question.options.size());
      for (const AnswerOption& option : question.options) {
        hash.write_text(option.value);
        hash.write_text(option.label);
        hash.write_text(option.description);
        hash_bool(hash, option.recommended);
      }
      hash.write_u64(question.selected.size());
      for (const std::size_t chosen : question.selected)
        hash.write_u64(chosen);
    }
  }
}

std::uint64_t history_base(const SignatureInput& in) {
  base::SipHash13 hash;
  hash.write_u64(static_cast<std::uint64_t>(in.text_size));
  hash.write_u64(static_cast<std::uint64_t>(in.reading_width));
  hash_revealed(hash, in.revealed);
  // The open groups reach only their own rows, through the rows' open flags. The pending requests
  // reach none: their cards keep their own state wherever they stand.
  return hash.finish();
}

std::uint64_t history_signature(const SignatureInput& in) {
  const Record& chat = *in.chat;
  const agent::SavedChat& saved = chat.saved;
  base::SipHash13 hash;
  hash.write_u64(chat.items.size());
  // Ready-made facts are used when there is one per item; otherwise the items are hashed here.
  // Only the count is compared, so the facts must come from the chat's present items.
  if (in.items.size() == chat.items.size()) {
    for (const ItemFacts& item : in.items)
      hash.write_u64(item.hash);
  } else {
    for (const std::uint64_t item : item_hashes(chat.items))
      hash.write_u64(item);
  }
  // No set and an empty set hash alike. The set iterates in sorted order, so the order in which
  // groups were opened has no effect.
  hash.write_u64(in.expanded ? in.expanded->size() : 0);
  if (in.expanded)
    for (const std::string& key : *in.expanded)
      hash.write_text(key);
  hash_bool(hash, saved.orchestrator.has_value());
  hash_bool(hash, saved.worker.has_value());
  hash.write_u8(static_cast<std::uint8_t>(saved.provider));
  hash_bool(hash, saved.fennow);
  hash_bool(hash, chat.retired());
  hash_bool(hash, chat.history_ready);
  // `starting` is also the flag of a page of earlier turns on its way.
  hash_bool(hash, chat.starting);
  hash_bool(hash, chat.running);
  hash_bool(hash, in.controls_visible);
  hash_bool(hash,
            saved.session.pending_user_id.has_value() || !saved.session.pending_steers.empty());
  hash.write_u64(saved.switches.size());
  hash_optional(hash, chat.history_cursor);
  // The flag tells terminal 0 from no terminal, as both write 0 on the next line.
  hash_bool(hash, saved.command_terminal.has_value());
  hash.write_u64(saved.command_terminal.value_or(0));
  hash.write_u64(static_cast<std::uint64_t>(in.text_size));
  hash.write_u64(static_cast<std::uint64_t>(in.reading_width));
  hash_revealed(hash, in.revealed);
  hash.write_text(in.profile_name);
  hash_bool(hash, in.photo);
  hash_requests(hash, chat.requests);
  return hash.finish();
}

}  // namespace quorvel::chat
