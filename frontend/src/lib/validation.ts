import type { z } from "zod";

const isNumeric = (origin: string) => origin === "number" || origin === "int" || origin === "bigint";

// The forms' messages for the rules that carry none of their own, in the user's words and naming
// the bound they check. Passed to each parse, so a rule's own message still comes first.
export const plainMessages: z.core.$ZodErrorMap = (issue) => {
  switch (issue.code) {
    case "invalid_type":
      if (issue.expected === "int") return "Enter a whole number.";
      if (issue.expected === "number") return "Enter a number.";
      if (issue.expected === "string") return "Enter a value.";
      return "Enter a valid value.";
    case "too_small":
      if (isNumeric(issue.origin))
        return issue.inclusive === false ? `Enter more than ${issue.minimum}.` : `Enter at least ${issue.minimum}.`;
      if (issue.origin === "string")
        return Number(issue.minimum) <= 1 ? "Enter a value." : `Use at least ${issue.minimum} characters.`;
      return "Enter a valid value.";
    case "too_big":
      if (isNumeric(issue.origin))
        return issue.inclusive === false ? `Enter less than ${issue.maximum}.` : `Enter at most ${issue.maximum}.`;
      if (issue.origin === "string") return `Use at most ${issue.maximum} characters.`;
      return "Enter a valid value.";
    case "invalid_value":
      return "Choose one of the offered values.";
    default:
      return "Enter a valid value.";
  }
};
