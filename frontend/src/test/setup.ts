import { configure } from "@testing-library/dom";

// Waits for a shown state get a generous deadline: page tests run many at once on a busy machine.
configure({ asyncUtilTimeout: 30_000 });
