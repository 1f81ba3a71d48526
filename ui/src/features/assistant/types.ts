// The assistant's records as the interface holds them (camelCase), from either route.

export interface SourceChunk {
  chunkId: string;
  chunkIndex: number;
  textContent: string;
  similarityScore: number;
  metadata?: string | null;
}

export interface ClarifyOption {
  label: string;
  intent: string;
}

export interface ConversationMessage {
  role: string;
  content: string;
}

export interface AskMurnaRequest {
  meetingId: string;
  message: string;
  conversationHistory: ConversationMessage[];
  currentNotesMarkdown: string;
  forcedIntent: string | null;
  lastAssistantResponseType: string | null;
}

export interface AskMurnaResponse {
  content: string;
  responseType: string;
  confidence: string;
  modifiedNotes?: string;
  isFullRewrite: boolean;
  clarifyOptions?: ClarifyOption[];
  sourceChunks: SourceChunk[];
  matchedRules: string[];
}

export interface IndexStatus {
  isIndexed: boolean;
  hasChunks: boolean;
  hasEmbeddings: boolean;
  chunkCount: number;
}

export interface EmbedResult {
  meetingId: string;
  successCount: number;
  failureCount: number;
}

export interface PlainAnswer {
  text: string;
  sourceChunks: SourceChunk[];
}

// One entry of the panel's list, as stored.
export interface ChatMessage {
  id: string;
  role: 'user' | 'assistant';
  content: string;
  slashCommand?: string;
  sourceChunks?: SourceChunk[];
  responseType?: string;
  modifiedNotes?: string;
  clarifyOptions?: ClarifyOption[];
  error?: string;
  applied?: boolean;
}
