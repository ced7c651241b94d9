import { render } from "solid-js/web";

import App from "./App";
import { installDragRegions, reportFirstPaint } from "./api/platform";
import "./styles.css";

installDragRegions();
render(() => <App />, document.getElementById("root")!);
reportFirstPaint();
