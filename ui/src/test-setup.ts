// Component tests get the DOM matchers; each test's rendered tree is removed
// by @solidjs/testing-library after it.
import "@testing-library/jest-dom/vitest";
