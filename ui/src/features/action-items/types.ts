export type Priority = 'high' | 'medium' | 'low';

// One action item as every screen sees it.
export interface ActionItem {
  id: string;
  meetingId: string | null;
  text: string;
  isCompleted: boolean;
  isFlagged: boolean;
  priority: string;
  sortOrder: number;
  createdAt: string;
  completedAt: string | null;
  updatedAt: string;
  dueDate: string | null;
}

// The payload of "action-items-extracted".
export interface ReviewBatch {
  meetingId: string;
  items: { id: string; text: string; priority: string }[];
  count: number;
}

export interface GamePlanItem {
  id: string;
  summary: string;
  reason: string;
}

export interface ThemeCluster {
  theme: string;
  narrative: string;
  items: { id: string; summary: string }[];
}

export type BriefingAnalysis =
  | {
      type: 'game_plan';
      doNow: GamePlanItem[];
      schedule: GamePlanItem[];
      delegate: GamePlanItem[];
      defer: GamePlanItem[];
    }
  | { type: 'themes'; clusters: ThemeCluster[] };

export interface DailyBriefing {
  mode: string;
  greeting: string;
  sections: {
    overdueIds: string[];
    dueTodayIds: string[];
    staleIds: string[];
    topPriorityIds: string[];
  };
  analysis: BriefingAnalysis | null;
  generatedAt: string;
}

export interface AddActionItemInput {
  text: string;
  meetingId?: string | null;
  priority?: Priority;
}

export interface AcceptReviewedInput {
  meetingId: string;
  itemsToKeep: string[];
  reviewItemIds: string[];
}

// Every way a screen reaches action items: on this computer, on the backend, or either.
export interface ActionItemService {
  add(input: AddActionItemInput): Promise<ActionItem>;
  getAll(): Promise<ActionItem[]>;
  getByMeeting(meetingId: string): Promise<ActionItem[]>;
  getOpenCount(): Promise<number>;
  toggleCompleted(itemId: string): Promise<void>;
  toggleFlagged(itemId: string): Promise<void>;
  setPriority(itemId: string, priority: Priority): Promise<void>;
  setDueDate(itemId: string, dueDate: string | null): Promise<void>;
  delete(itemId: string): Promise<void>;
  extract(meetingId: string): Promise<void>;
  scan(meetingId: string): Promise<void>;
  acceptReviewed(input: AcceptReviewedInput): Promise<void>;
  getExtractedCount(meetingId: string): Promise<number>;
  generateBriefing(mode?: string): Promise<string | null>;
  generateDailyBriefing(mode?: string): Promise<DailyBriefing | null>;
  getBriefingMode(): Promise<string>;
  setBriefingMode(mode: string): Promise<void>;
  bulkComplete(itemIds: string[]): Promise<void>;
  bulkDelete(itemIds: string[]): Promise<void>;
}
