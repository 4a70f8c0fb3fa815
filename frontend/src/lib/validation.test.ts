import { z } from "zod";
import { describe, expect, it } from "vitest";

import { plainMessages } from "./validation";

const messageOf = (schema: z.ZodType, value: unknown) => {
  const checked = schema.safeParse(value, { error: plainMessages });
  return checked.success ? null : checked.error.issues[0]?.message;
};

describe("plainMessages", () => {
  it.each<[string, z.ZodType, unknown, string]>([
    ["not a number", z.number(), Number.NaN, "Enter a number."],
    ["text where a number goes", z.coerce.number<string>(), "ssh", "Enter a number."],
    ["a fraction where a whole number goes", z.number().int(), 2.5, "Enter a whole number."],
    ["below the minimum", z.number().min(1), 0, "Enter at least 1."],
    ["below a fractional minimum", z.number().min(0.1), 0.05, "Enter at least 0.1."],
    ["above the maximum", z.number().max(65535), 70000, "Enter at most 65535."],
    ["a whole number above its maximum", z.number().int().max(60), 61, "Enter at most 60."],
    ["empty text", z.string().min(1), "", "Enter a value."],
    ["too long a text", z.string().max(4096), "a".repeat(4097), "Use at most 4096 characters."],
    ["a value outside a list", z.enum(["light", "dark"]), "blue", "Choose one of the offered values."],
  ])("%s", (_name, schema, value, message) => expect(messageOf(schema, value)).toBe(message));

  it("leaves a rule's own message in place", () => {
    expect(messageOf(z.number().int().min(1, "At least 1"), 0)).toBe("At least 1");
    expect(messageOf(z.number().int().max(10, "At most 10"), 11)).toBe("At most 10");
  });
});
