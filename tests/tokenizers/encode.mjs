// Reference encodings: node encode.mjs <tokenizer.json> <texts.json> <out.json>
// The library leaves a file's truncation and padding to its callers, so they are applied here
// to one text as the file sets them: the text's tokens are cut to what the special tokens leave
// of max_length, then the post-processor adds those, then fixed padding fills up.
import { readFileSync, writeFileSync } from "node:fs";
import { Tokenizer } from "@huggingface/tokenizers";

const [tokenizerPath, textsPath, outPath] = process.argv.slice(2);
const file = JSON.parse(readFileSync(tokenizerPath, "utf8"));
const texts = JSON.parse(readFileSync(textsPath, "utf8"));
const tokenizer = new Tokenizer(file, {});
const added = new Map(file.added_tokens.map((token) => [token.content, token.id]));
const idOf = (token) => added.get(token) ?? tokenizer.token_to_id(token);
const specials = tokenizer.post_processor.post_process([], null, true).tokens.length;

const results = texts.map((text) => {
  let tokens = tokenizer.tokenize(text, { add_special_tokens: false });
  const { truncation, padding } = file;
  if (truncation) {
    const room = Math.max(0, truncation.max_length - specials);
    if (tokens.length > room)
      tokens = truncation.direction === "Left" ? tokens.slice(-room) : tokens.slice(0, room);
  }
  const processed = tokenizer.post_processor.post_process(tokens, null, true);
  const out = {
    ids: processed.tokens.map(idOf),
    type_ids: processed.token_type_ids,
    attention_mask: processed.tokens.map(() => 1),
  };
  const fixed = padding?.strategy?.Fixed;
  while (fixed !== undefined && out.ids.length < fixed) {
    out.ids.push(padding.pad_id);
    out.type_ids.push(padding.pad_type_id);
    out.attention_mask.push(0);
  }
  return out;
});
writeFileSync(outPath, JSON.stringify(results));
